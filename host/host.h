// Our stand-in for the host runtime.
//
// It loads the plug-in as the host does (the library by path, its one export REALPluginMain by
// name, called with a resolver that answers the host entries by name), keeps the classes it is
// handed, reference-counted objects, strings, folder items and memory blocks, calls members by
// their declarations, and counts every reference so that a test can prove nothing leaked.
//
// It knows the plug-in only as a library with one export: it declares the records it reads
// (class, property and method definitions; the string record) itself, as the real host does.
//
// Sections: values and references; registered classes; options; the Host; platform calls
// (see host/platform_calls.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace host {

// Encoding values, as the host numbers them.
constexpr uint32_t kEncodingUTF16 = 0x100;
constexpr uint32_t kEncodingUTF8 = 0x08000100;
constexpr uint32_t kEncodingWindowsLatin1 = 0x500;
constexpr uint32_t kEncodingUnknown = 0xFFFF;

// The encoding of the system code page, as REALGetFontEncoding answers it for "System": that of
// the ANSI code page on Windows (Windows-932 under a Japanese system), UTF-8 natively, where
// our layer's 8-bit calls take UTF-8.
uint32_t systemEncoding();

// The form REALpathFromFolderItem answers a folder item's path in.
enum class PathForm {
  ByVersion,  // as the host's version has it: UTF-8 from 5.0 on, the system encoding below
  System,     // the system encoding (none when the path cannot be written in it)
  UTF8,
  UTF16,
};

// What Host::failCall can make answer null: the host entries that make something, and the
// global method GetFolderItem. Named so, a name that is none of them does not compile.
enum class Failable {
  REALBuildString,
  newMemoryBlock,
  PluginNewInstance,
  REALConvertString,
  REALpathFromFolderItem,
  FolderItemFromPath,
  GetFolderItem,
};
const char* nameOf(Failable entry);  // as the resolver knows it

class Host;
struct ObjectRecord;  // an instance, folder item or memory block (opaque)
struct StringRecord;  // a host string (opaque)

// ---- References ---------------------------------------------------------------------------
namespace detail {           // what a Ref does to its record on the current host (host.cpp)
void take(ObjectRecord* o);  // one more reference
void take(StringRecord* s);
void drop(ObjectRecord* o) noexcept;  // one reference less
void drop(StringRecord* s) noexcept;
std::string textBytes(const StringRecord* s);  // the text's bytes as stored
uint32_t textEncoding(const StringRecord* s);  // its encoding value
std::string textUtf8(const StringRecord* s);   // as UTF-8; empty when it cannot be converted
}  // namespace detail

// One reference to a host object or string, owned by test code: it is dropped when the Ref is
// destroyed or reset. Copying takes another reference. A string's text reads empty (encoding 0)
// once it is no longer alive.
template <class Record>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  static Ref adopt(Record* r) {  // takes over a reference already held
    Ref ref;
    ref.p_ = r;
    return ref;
  }
  static Ref share(Record* r) {  // takes a new reference
    if (r) detail::take(r);
    return adopt(r);
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) detail::take(p_);
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { reset(); }
  Record* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ref& other) const { return p_ == other.p_; }
  void reset() {
    if (Record* r = std::exchange(p_, nullptr)) detail::drop(r);
  }

  std::string bytes() const requires std::is_same_v<Record, StringRecord> {
    return detail::textBytes(p_);
  }
  uint32_t encoding() const requires std::is_same_v<Record, StringRecord> {
    return detail::textEncoding(p_);
  }
  std::string utf8() const requires std::is_same_v<Record, StringRecord> {
    return detail::textUtf8(p_);
  }

 private:
  Record* p_ = nullptr;
};

using ObjectRef = Ref<ObjectRecord>;
using StringRef = Ref<StringRecord>;

// ---- Values -------------------------------------------------------------------------------
// What crosses to and from a member: a declaration's types decide how each is passed.
struct Value {
  enum class Kind { Nil, Integer, Boolean, Double, String, Object, Int64 };
  Kind kind = Kind::Nil;
  int32_t integer = 0;
  int64_t int64 = 0;
  bool boolean = false;
  double number = 0;
  StringRef string;
  ObjectRef object;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : kind(Kind::Integer), integer(v) {}
  Value(bool v) : kind(Kind::Boolean), boolean(v), booleanByte(v ? 1 : 0) {}
  // A Boolean as host code may store it: any byte, true when it is not 0.
  static Value booleanOfByte(uint8_t byte) {
    Value value(byte != 0);
    value.booleanByte = byte;
    return value;
  }
  uint8_t booleanByte = 0;  // a Boolean's byte: 0 or 1 unless booleanOfByte made it
  Value(double v) : kind(Kind::Double), number(v) {}
  Value(StringRef v) : kind(v ? Kind::String : Kind::Nil), string(std::move(v)) {}
  Value(ObjectRef v) : kind(v ? Kind::Object : Kind::Nil), object(std::move(v)) {}
  // An object passed as host code passes a field it reads in place: without a reference of the
  // call's own, the object kept alive only by whoever holds the field.
  static Value lent(ObjectRecord* o) {
    Value v;
    v.kind = o ? Kind::Object : Kind::Nil;
    v.lentObject = o;
    return v;
  }
  ObjectRecord* lentObject = nullptr;  // set only by lent()

  static Value ofInt64(int64_t v) {
    Value value;
    value.kind = Kind::Int64;
    value.int64 = v;
    return value;
  }

  bool isNil() const { return kind == Kind::Nil; }
  int32_t asInteger() const;  // Integer, or Boolean as 0/1, Int64's low 32 bits
  bool asBoolean() const;
  double asDouble() const;  // Double, or an integer widened
  int64_t asInt64() const;  // Int64, or Integer or Boolean widened
};

// ---- Registered classes -------------------------------------------------------------------
enum class AccessorForm { Own, Shared, Direct };

struct PropertyInfo {
  std::string name;
  std::string type;  // "Boolean", "Integer", "Double", "Folderitem"
  AccessorForm form;
  bool readOnly;  // own form with a null setter
  intptr_t param;
  intptr_t flags;
  void* getter = nullptr;  // as registered (all bits set for direct field access)
  void* setter = nullptr;
};

struct MethodInfo {
  std::string declaration;                  // exactly as registered
  std::string name;                         // the part before "(" or " as"
  std::vector<std::string> parameterTypes;  // lower case: integer, boolean, double, string, ...
  std::string resultType;                   // lower case; empty for none
  intptr_t flags;                           // 4; 0 where the host read three-field records
  void* function = nullptr;                 // the handler
};

struct ClassInfo {
  std::string name;
  std::string superName;       // empty for none
  bool extension = false;      // handed over with PluginRegisterClassExtension
  bool legacyRecords = false;  // the method table was read as three-field records
  intptr_t version = 0;
  intptr_t flags = 0;
  intptr_t dataSize = 0;
  intptr_t dataOffset = 0;  // what the host wrote into the system field
  bool hasConstructor = false;
  bool hasDestructor = false;
  void* constructor = nullptr;
  void* destructor = nullptr;
  std::vector<PropertyInfo> properties;  // in registered order
  std::vector<MethodInfo> methods;       // in registered order
};

// ---- Options --------------------------------------------------------------------------------
// The module names under which REALLoadGlobalMethod finds the global method GetFolderItem: the
// host's own glue asks with a nil module, and some hosts answer the empty text too.
enum class GlobalModules { EmptyTextAndNil, EmptyTextOnly, NilOnly, Neither };

struct HostOptions {
  double version = 2008.0;                  // what REALGetRBVersion reports
  PathForm pathForm = PathForm::ByVersion;  // what REALpathFromFolderItem answers in
  std::vector<std::string> withheld;        // entries the resolver answers null for, from the start
  std::string pluginPath;                   // empty: the plug-in beside the running program
  // The host puts its wrappers into the plug-in's import slots (host/platform_calls.h), as
  // tests need. False leaves the slots alone, as the real host does: the plug-in's Windows
  // calls go straight to the system, and Platform neither counts, fails nor replaces them.
  bool watchPlatformCalls = true;
  // The bits above the byte of the word a Boolean argument travels in, which the caller need
  // not clear. 0, as at the start, puts other non-zero bits there for every argument, as a caller
  // that pushes the byte with whatever the register held does; any other value is used as it is
  // (0x100 puts 0x000001 above a False byte). The byte itself is always the Boolean's.
  uint32_t booleanJunk = 0;
  GlobalModules globalModules = GlobalModules::EmptyTextAndNil;
  // Natively, for tests: the folder our layer keeps this process's share-mode record in from the
  // start (placeShareRecord); empty leaves it where it is. Nothing on Windows.
  std::string shareRecordFolder;
  // REALPluginMain is called with a null resolver, as a host that errs may call it.
  bool noResolver = false;
};

// A string record that says other than its storage holds, as a host that errs may hand one over.
// Its storage holds the text and the zero byte after it all the same.
struct RecordForm {
  bool storage = true;  // false: no storage at all (a null second field)
  int lengthByte = -1;  // the byte at the head of the storage; -1: the host's own (at most 255)
  std::optional<intptr_t> length;  // the bytes of text the record claims; none: the text's own
};

// Natively, for tests: our layer keeps this process's share-mode record in `folder` from now on
// (empty: where the user's identity places it), so that a test writes nothing outside its own
// folders. Nothing on Windows, where the system keeps share modes.
void placeShareRecord(const std::string& folder);

// ---- The host -------------------------------------------------------------------------------
// Only one Host exists at a time. Each loads a fresh copy of the plug-in, so its process-wide
// caches start empty, and calls REALPluginMain in its constructor. Destroying it releases what
// test code still holds and unloads the plug-in.
class Host {
 public:
  explicit Host(HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  static Host& current();

  bool loaded() const;  // the library and its export were found

  // Entries
  void setVersion(double version);  // what REALGetRBVersion reports from now on
  void setPathForm(PathForm form);  // what REALpathFromFolderItem answers in from now on
  void withhold(const std::string& entry, bool withheld = true);
  int asked(const std::string& entry) const;  // resolver lookups of that name
  // The entry of that name as the resolver answers the plug-in (null for none, or withheld), for
  // a program that pays for a host entry as the plug-in does (the bench's floors).
  void* entry(const char* name) const;
  int called(const std::string& entry) const;  // calls of that entry
  void resetCounts();
  void onYield(std::function<void()> callback);  // what REALYieldToRB runs
  // The nth call from now (1 = the next) of the entry answers null; 0 cancels.
  void failCall(Failable entry, int nth);
  // The path records REALpathFromFolderItem answers from now on claim at most `bytes` bytes of
  // text, while the text and its zero byte stay as they are: a record that says less than it
  // holds. -1, as at the start, lets each claim its whole text.
  void limitPathLength(int32_t bytes);
  // The path records REALpathFromFolderItem answers from now on have no storage (a null second
  // field); false, as at the start, gives each its storage.
  void withholdPathStorage(bool withheld = true);
  // The strings REALConvertString answers from now on claim at most `bytes` bytes of text, as
  // limitPathLength does for paths: a host whose conversions err. -1, as at the start, lets each
  // claim its whole text.
  void limitConvertedLength(int32_t bytes);
  void setBooleanJunk(uint32_t upperBits);  // HostOptions::booleanJunk from now on
  void setGlobalModules(GlobalModules modules);
  // Last error of the host itself: a misuse it noticed (an over-release, a bad record, a call
  // of an unknown object, a guard byte overwritten). Empty when there was none.
  const std::vector<std::string>& problems() const;
  // Whether any of the host's work for the plug-in ran out of memory since it was made: the
  // entry then answered as for any failure (null, 0), which host code should not take for the
  // system's answer.
  bool ranOutOfMemory() const;

  // Registry
  const std::vector<ClassInfo>& classes() const;            // in the order they were handed over
  const ClassInfo* findClass(std::string_view name) const;  // extension: "folderitem"
  const std::vector<int>& announcedVersions() const;        // RegisterPluginVersion arguments

  // Objects, folder items, memory blocks, strings
  ObjectRef newInstance(const std::string& className, std::vector<Value> args = {});
  ObjectRef folderItem(const std::string& utf8Path);      // a full native path
  std::string pathOf(const ObjectRef& folderItem) const;  // UTF-8
  bool isFolderItem(const ObjectRef& o) const;
  std::string classOf(const ObjectRef& o) const;  // "folderitem", "memoryblock" or a class name
  ObjectRef newMemoryBlock(int32_t size);
  uint8_t* blockBytes(const ObjectRef& block) const;
  int32_t blockSize(const ObjectRef& block) const;
  StringRef newString(std::string_view bytes, uint32_t encoding = kEncodingUTF8);
  StringRef newMisrecordedString(std::string_view bytes, const RecordForm& form,
                                 uint32_t encoding = kEncodingUTF8);
  int refCount(const ObjectRef& o) const;
  int refCount(const StringRef& s) const;

  // Host code: members by declaration (exactly as registered) or by name when one declaration
  // of that name takes that many arguments. Extension methods are called on a folder item.
  Value call(const ObjectRef& self, const std::string& member, std::vector<Value> args = {});
  Value get(const ObjectRef& self, const std::string& property);
  void set(const ObjectRef& self, const std::string& property, Value value);

  // Accounting: live host objects (folder items and memory blocks included), strings and
  // memory blocks. leaks() describes everything still alive and every problem, and the
  // platform's open files, searches and allocations; empty when clean. Call it once test code
  // has dropped its Refs.
  int liveObjects() const;
  int liveStrings() const;
  int liveBlocks() const;
  std::string leaks() const;

  class Platform& platform();  // the plug-in's Windows calls (host/platform_calls.h)

  struct Impl;

 private:
  friend Impl* currentImpl();
  void start(HostOptions options);  // the constructor's work: loads and starts the plug-in
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
