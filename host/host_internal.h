// The host's inner state, shared by its sources: the records behind ObjectRef and StringRef,
// the registered classes, the entry accounting, and the platform parts (library loading,
// encoding conversion) that each build implements in its own file.
//
// Sections: records; the Host's state; encodings; the library; platform calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/platform_calls.h"
#include "host/wire.h"

namespace host {

// ---- Records ------------------------------------------------------------------------------
enum class ObjectKind { Instance, FolderItem, MemoryBlock };

// The header of every host object; the instance address the plug-in sees is its address, and
// class data follows it (see Host::Impl::dataOffset).
struct ObjectRecord {
  uint32_t magic;  // kObjectMagic while alive
  int32_t refs;    // references held
  ObjectKind kind;
  int classIndex;         // Instance: index into Impl::classes
  bool dying;             // destructors are running
  size_t allocation;      // bytes of the whole allocation
  std::string path;       // FolderItem: full native path, UTF-8
  int32_t blockSize;      // MemoryBlock: bytes
  uint8_t* blockStorage;  // MemoryBlock: guard, bytes, guard
};

constexpr uint32_t kObjectMagic = 0x51564B4F;
constexpr uint8_t kPoison = 0xDD;
constexpr uint8_t kGuardByte = 0xAB;
constexpr size_t kGuardBytes = 16;
constexpr size_t kHeaderBytes = (sizeof(ObjectRecord) + 15) / 16 * 16;

struct StringRecord : wire::String {
  unsigned char* heldStorage = nullptr;  // the storage of a record that shows none (RecordForm)
};

// ---- The Host's state ---------------------------------------------------------------------
struct Host::Impl {
  HostOptions options;
  double version = 0;

  // Entries
  std::set<std::string> withheld;
  std::map<std::string, int> asked;
  std::map<std::string, int, std::less<>> called;  // found by the entry's literal name
  std::map<Failable, int> failCountdown;           // entry: calls until the failing one
  int32_t pathLengthLimit = -1;                    // limitPathLength; -1 for none
  bool pathStorageWithheld = false;                // withholdPathStorage
  int32_t convertedLengthLimit = -1;               // limitConvertedLength; -1 for none
  std::function<void()> yieldCallback;
  std::vector<std::string> problems;
  std::vector<int> announced;

  // Registry
  std::vector<ClassInfo> classes;

  // References
  std::set<ObjectRecord*> objects;
  std::set<StringRecord*> strings;
  bool shuttingDown = false;

  // The library
  void* library = nullptr;
  std::string libraryPath;
  std::string temporaryCopy;  // the copy loaded in place of the library, if any
  wire::PluginMain pluginMain = nullptr;

  Platform::Impl* platformImpl = nullptr;
  std::unique_ptr<Platform> platform;

  // Storage of strings and blocks of 64 KiB and more (see host.cpp)
  struct LargeStorage {
    uint8_t* base;    // as the C library gave it
    size_t capacity;  // bytes from base
  };
  std::map<uint8_t*, LargeStorage> largeStorage;  // by the storage handed out
  std::vector<LargeStorage> keptStorage;          // freed, for the next; oldest first

  uint32_t booleanCalls = 0;   // Boolean arguments passed, for the junk above each byte
  uint32_t nextBooleanJunk();  // the bits above the next Boolean argument's byte

  void problem(std::string text) { problems.push_back(std::move(text)); }
  // The same where nothing may be thrown (an entry's guard, a release): when the record itself
  // cannot be made, for want of memory, outOfMemory says so instead.
  void problemNoThrow(const char* what, const char* detail = "") noexcept;
  bool outOfMemory = false;
  bool allocationFailed = false;        // an entry's work ran out of memory (ranOutOfMemory)
  void tearDown() noexcept;             // what ~Host does, also for a constructor that failed
  bool consumeFailure(Failable entry);  // true: this call is to answer null

  // Registry (registry.cpp)
  void registerDefinition(wire::ClassDefinition* definition, bool extension);
  bool readHeader(const wire::ClassDefinition* d, const std::string& where, ClassInfo& info);
  bool readLineage(const wire::ClassDefinition* d, const std::string& where, ClassInfo& info);
  void readProperties(const wire::ClassDefinition* d, const std::string& where, ClassInfo& info);
  void readMethods(const wire::ClassDefinition* d, const std::string& where, ClassInfo& info);
  int findClassIndex(std::string_view name) const;  // classes before extensions; -1: unknown
  int superOf(int classIndex) const;                // -1 for none
  intptr_t dataEnd(int classIndex) const;           // header plus data of the chain
  const MethodInfo* findMethod(const ObjectRecord* self, const std::string& member,
                               size_t args) const;
  const PropertyInfo* findProperty(const ObjectRecord* self, const std::string& name,
                                   int* declaringClass) const;

  // Objects and strings (host.cpp); host code's calls of members are in members.cpp
  bool liveObject(const ObjectRecord* o) const {
    return o && objects.count(const_cast<ObjectRecord*>(o));
  }
  bool liveString(const StringRecord* s) const {
    return s && strings.count(const_cast<StringRecord*>(s));
  }
  ObjectRecord* newObject(ObjectKind kind, size_t dataBytes);
  ObjectRecord* newInstance(int classIndex);  // constructors run; null on a bad class
  ObjectRecord* newFolderItem(std::string utf8Path);
  // `bytes` of storage for a string or block; large storage puts the byte at `lead` on a 64-byte
  // boundary. Null when it cannot be had.
  uint8_t* takeStorage(size_t bytes, size_t lead);
  void giveStorage(uint8_t* storage, size_t bytes);  // poisoned (small) or kept (large)
  void releaseStorage();                             // every kept storage back to the library
  ObjectRecord* newBlock(int32_t size);
  void lock(ObjectRecord* o, const char* by);
  void unlock(ObjectRecord* o, const char* by);
  void destroy(ObjectRecord* o);  // destructors, guard check, storage given back
  StringRecord* newString(std::string_view bytes, uint32_t encoding);
  void lock(StringRecord* s, const char* by);
  void unlock(StringRecord* s, const char* by);
  void destroy(StringRecord* s);
  static std::string bytesOf(const StringRecord* s);  // the text it holds, whatever it claims
  static void misrecord(StringRecord* s, const RecordForm& form);
  // Claims at most `limit` bytes, when `limit` is 0 or more (limitPathLength).
  static void limitLength(StringRecord* s, int32_t limit);
  void releaseEverything();
};

Host::Impl* currentImpl();             // null when no Host exists
void* resolveEntry(const char* name);  // the entry resolver handed to REALPluginMain
void startWithoutResolver(wire::PluginMain pluginMain);  // HostOptions::noResolver (registry.cpp)
bool sameName(std::string_view a, std::string_view b);   // ASCII, case-insensitive
std::string lowerCase(std::string_view s);
std::string describe(const void* p);  // an address as hex, for problems
// The live object `o` refers to; throws std::invalid_argument naming `what` when there is none.
ObjectRecord* need(const Host::Impl& impl, const ObjectRef& o, const char* what);

// ---- Encodings (encoding_posix.cpp, encoding_windows.cpp) ---------------------------------
// The bytes converted from one encoding to another; nullopt when the input is invalid or the
// target cannot represent every character. Raw bytes (kEncodingUnknown) convert unchanged.
std::optional<std::string> convertBytes(const std::string& bytes, uint32_t from, uint32_t to);
std::string encodingName(uint32_t encoding);  // for leak reports (host.cpp)

// The 8-bit encodings the host knows, one row per Windows ANSI code page, with the host's
// encoding value for it and iconv's name for it (encodings.cpp). Null for an encoding or code
// page of no row. UTF-16 has no row: it is no code page of 8-bit text.
struct CodePage {
  uint32_t encoding;  // the host's value
  unsigned number;    // the Windows code page
  const char* iconv;  // iconv's name of the same table
  const char* name;   // for leak reports
};
const CodePage* codePageOfEncoding(uint32_t encoding);
const CodePage* codePageNumbered(unsigned number);

// ---- The library (library_posix.cpp, library_windows.cpp) ---------------------------------
std::string defaultPluginPath();
// Loads the library at path, or a copy of it under a unique temporary name when it is loaded
// already (an earlier Host's library that did not really unload), so that every Host gets the
// plug-in with its process-wide state fresh. Answers the handle, or null with `error` set;
// `copy` names the copy made, which unloadLibrary removes.
void* loadLibrary(const std::string& path, std::string& copy, std::string& error);
void* findExport(void* library, const char* name);
void unloadLibrary(void* library, const std::string& copy);
// Puts the platform-call wrappers into the library's import slots, and takes them out again.
void installImportWrappers(void* library);
void removeImportWrappers(void* library);

// ---- Platform calls (platform_calls.cpp) --------------------------------------------------
Platform::Impl* newPlatformImpl();
void deletePlatformImpl(Platform::Impl* impl);
void* platformWrapper(std::string_view name);  // null for a call that has none
void setPlatformOriginal(std::string_view name, void* original);
void* platformOriginal(std::string_view name);
const char* platformCallName(size_t index);  // in the order of the list; null past its end

}  // namespace host
