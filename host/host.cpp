// The Host: its life (load, REALPluginMain, release, unload), references and values, objects,
// folder items, memory blocks and strings, and the accounting. Host code's calls of members are
// in host/members.cpp.
//
// Sections: the current host; references; values; objects and strings; the Host's life; objects
// for host code; accounting.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "host/host_internal.h"
#include "host/invoke.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace host {

// ---- The current host ---------------------------------------------------------------------
namespace {
Host* gCurrent = nullptr;  // entries are plain functions, so one Host at a time
}  // namespace

Host::Impl* currentImpl() { return gCurrent ? gCurrent->impl_.get() : nullptr; }

Host& Host::current() {
  if (!gCurrent) throw std::logic_error("no Host exists");
  return *gCurrent;
}

const char* nameOf(Failable entry) {
#define QVK_NAME(e) \
  case Failable::e: \
    return #e;
  switch (entry) {
    QVK_NAME(REALBuildString)
    QVK_NAME(newMemoryBlock)
    QVK_NAME(PluginNewInstance)
    QVK_NAME(REALConvertString)
    QVK_NAME(REALpathFromFolderItem)
    QVK_NAME(FolderItemFromPath)
    QVK_NAME(GetFolderItem)
  }
#undef QVK_NAME
  return "";
}

bool Host::Impl::consumeFailure(Failable entry) {
  auto it = failCountdown.find(entry);
  if (it == failCountdown.end() || it->second <= 0) return false;
  if (--it->second > 0) return false;
  failCountdown.erase(it);
  return true;
}

// ---- References ---------------------------------------------------------------------------
namespace {
Host::Impl* liveImpl() {
  Host::Impl* impl = currentImpl();
  return impl && !impl->shuttingDown ? impl : nullptr;
}
}  // namespace

namespace detail {
void take(ObjectRecord* o) {
  if (Host::Impl* impl = liveImpl()) impl->lock(o, "ObjectRef");
}
void take(StringRecord* s) {
  if (Host::Impl* impl = liveImpl()) impl->lock(s, "StringRef");
}
// A reference dropped from a destructor: a problem that cannot be recorded, for want of memory,
// is counted as such rather than thrown.
void drop(ObjectRecord* o) noexcept {
  if (Host::Impl* impl = liveImpl()) try {
      impl->unlock(o, "ObjectRef");
    } catch (...) {
      impl->problemNoThrow("ObjectRef", "unlock");
    }
}
void drop(StringRecord* s) noexcept {
  if (Host::Impl* impl = liveImpl()) try {
      impl->unlock(s, "StringRef");
    } catch (...) {
      impl->problemNoThrow("StringRef", "unlock");
    }
}

std::string textBytes(const StringRecord* s) {
  Host::Impl* impl = liveImpl();
  return impl && impl->liveString(s) ? Host::Impl::bytesOf(s) : std::string();
}
uint32_t textEncoding(const StringRecord* s) {
  Host::Impl* impl = liveImpl();
  return impl && impl->liveString(s) ? static_cast<uint32_t>(s->encoding) : 0;
}
std::string textUtf8(const StringRecord* s) {
  Host::Impl* impl = liveImpl();
  if (!impl || !impl->liveString(s)) return {};
  return convertBytes(Host::Impl::bytesOf(s), static_cast<uint32_t>(s->encoding), kEncodingUTF8)
      .value_or(std::string());
}
}  // namespace detail

std::string encodingName(uint32_t encoding) {
  if (encoding == kEncodingUTF16) return "UTF-16";
  if (encoding == kEncodingUnknown) return "raw bytes";
  if (const CodePage* c = codePageOfEncoding(encoding)) return c->name;
  std::ostringstream out;
  out << "encoding 0x" << std::hex << encoding;
  return out.str();
}

// ---- Values -------------------------------------------------------------------------------
int32_t Value::asInteger() const {
  if (kind == Kind::Boolean) return boolean ? 1 : 0;
  if (kind == Kind::Double) return static_cast<int32_t>(number);
  if (kind == Kind::Int64) return static_cast<int32_t>(int64);
  return integer;
}
bool Value::asBoolean() const {
  if (kind == Kind::Integer) return integer != 0;
  if (kind == Kind::Int64) return int64 != 0;
  return boolean;
}
double Value::asDouble() const {
  if (kind == Kind::Integer) return integer;
  if (kind == Kind::Int64) return static_cast<double>(int64);
  return number;
}
int64_t Value::asInt64() const {
  if (kind == Kind::Int64) return int64;
  if (kind == Kind::Double) return static_cast<int64_t>(number);
  return asInteger();
}

// ---- Objects and strings ------------------------------------------------------------------
std::string describe(const void* p) {
  std::ostringstream out;
  out << "0x" << std::hex << reinterpret_cast<uintptr_t>(p);
  return out.str();
}

ObjectRecord* Host::Impl::newObject(ObjectKind kind, size_t dataBytes) {
  size_t bytes = kHeaderBytes + dataBytes;
  void* memory = std::calloc(1, bytes);
  if (!memory) return nullptr;
  auto* o = new (memory) ObjectRecord{kObjectMagic, 1, kind, -1, false, bytes, {}, 0, nullptr};
  try {
    objects.insert(o);
  } catch (...) {  // no room to record it: given back
    o->~ObjectRecord();
    std::free(memory);
    throw;
  }
  return o;
}

ObjectRecord* Host::Impl::newInstance(int classIndex) {
  if (classIndex < 0 || classes[classIndex].extension) return nullptr;
  std::vector<int> chain;  // superclass first; made before the object, which then is whole
  for (int c = classIndex; c >= 0; c = superOf(c)) chain.insert(chain.begin(), c);
  ObjectRecord* o = newObject(ObjectKind::Instance, dataEnd(classIndex) - kHeaderBytes);
  if (!o) return nullptr;
  o->classIndex = classIndex;
  for (int c : chain)
    if (classes[c].constructor)  // as the destructors are called (see destroy)
      detail::invokeLeaf(classes[c].constructor, detail::ResultKind::Void,
                         reinterpret_cast<intptr_t>(o));
  return o;
}

ObjectRecord* Host::Impl::newFolderItem(std::string utf8Path) {
  ObjectRecord* o = newObject(ObjectKind::FolderItem, 0);
  if (o) o->path = std::move(utf8Path);
  return o;
}

// Storage of strings and blocks: small storage comes from the C library and is poisoned when
// it is freed. Large storage (64 KiB and more) is laid out so that the text or the bytes begin
// on a 64-byte boundary, where copies into it cost least; it is not poisoned (a block's guards
// are still checked), and the last four freed are kept for the strings and blocks that follow,
// of at least half their size, as a host program that reads block after block asks for one of
// the same size each time. Under AddressSanitizer kept storage is poisoned for it.
namespace {
constexpr size_t kLargeStorage = 64 * 1024;
constexpr size_t kKeptStorage = 4;
constexpr uintptr_t kStorageAlignment = 64;
}  // namespace

uint8_t* Host::Impl::takeStorage(size_t bytes, size_t lead) {
  if (bytes < kLargeStorage) return static_cast<uint8_t*>(std::malloc(bytes));
  const size_t need = bytes + kStorageAlignment;
  auto best = keptStorage.end();
  for (auto it = keptStorage.begin(); it != keptStorage.end(); ++it)
    if (it->capacity >= need && it->capacity / 2 <= need &&
        (best == keptStorage.end() || it->capacity < best->capacity))
      best = it;
  LargeStorage found{nullptr, 0};
  if (best != keptStorage.end()) {
    found = *best;
    keptStorage.erase(best);
  } else {
    found.capacity = (need + 4095) / 4096 * 4096;
    found.base = static_cast<uint8_t*>(std::malloc(found.capacity));
    if (!found.base) return nullptr;
  }
  ASAN_UNPOISON_MEMORY_REGION(found.base, found.capacity);
  const uintptr_t at = (reinterpret_cast<uintptr_t>(found.base) + lead + kStorageAlignment - 1) &
                       ~(kStorageAlignment - 1);
  uint8_t* storage = reinterpret_cast<uint8_t*>(at - lead);
  largeStorage[storage] = found;
  return storage;
}

void Host::Impl::giveStorage(uint8_t* storage, size_t bytes) {
  auto it = largeStorage.find(storage);
  if (it == largeStorage.end()) {
    std::memset(storage, kPoison, bytes);
    std::free(storage);
    return;
  }
  if (keptStorage.size() == kKeptStorage) {
    ASAN_UNPOISON_MEMORY_REGION(keptStorage.front().base, keptStorage.front().capacity);
    std::free(keptStorage.front().base);
    keptStorage.erase(keptStorage.begin());
  }
  keptStorage.push_back(it->second);
  ASAN_POISON_MEMORY_REGION(it->second.base, it->second.capacity);
  largeStorage.erase(it);
}

void Host::Impl::releaseStorage() {
  for (const LargeStorage& kept : keptStorage) {
    ASAN_UNPOISON_MEMORY_REGION(kept.base, kept.capacity);
    std::free(kept.base);
  }
  keptStorage.clear();
}

ObjectRecord* Host::Impl::newBlock(int32_t size) {
  if (size < 0) return nullptr;
  uint8_t* storage = takeStorage(size + 2 * kGuardBytes, kGuardBytes);
  if (!storage) return nullptr;
  std::memset(storage, kGuardByte, kGuardBytes);
  std::memset(storage + kGuardBytes, 0, size);
  std::memset(storage + kGuardBytes + size, kGuardByte, kGuardBytes);
  ObjectRecord* o = newObject(ObjectKind::MemoryBlock, 0);
  if (!o) {
    giveStorage(storage, size + 2 * kGuardBytes);
    return nullptr;
  }
  o->blockSize = size;
  o->blockStorage = storage;
  return o;
}

void Host::Impl::lock(ObjectRecord* o, const char* by) {
  if (!liveObject(o))
    return problem(std::string(by) + ": lock of an unknown object " + describe(o));
  ++o->refs;
}

void Host::Impl::unlock(ObjectRecord* o, const char* by) {
  if (!liveObject(o))
    return problem(std::string(by) + ": unlock of an unknown or released object " + describe(o));
  if (o->refs <= 0) return problem(std::string(by) + ": unlock of an object being destroyed");
  if (--o->refs == 0) destroy(o);
}

void Host::Impl::destroy(ObjectRecord* o) {
  o->dying = true;
  if (o->kind == ObjectKind::Instance) {
    for (int c = o->classIndex; c >= 0; c = superOf(c))  // subclass first
      if (classes[c].destructor)  // called as it is, with nothing to allocate: never refused
        detail::invokeLeaf(classes[c].destructor, detail::ResultKind::Void,
                           reinterpret_cast<intptr_t>(o));
  }
  if (o->kind == ObjectKind::MemoryBlock) {
    const uint8_t* s = o->blockStorage;
    bool intact = true;
    for (size_t i = 0; i < kGuardBytes; ++i)
      intact = intact && s[i] == kGuardByte && s[kGuardBytes + o->blockSize + i] == kGuardByte;
    if (!intact) try {
        problem("memory block of " + std::to_string(o->blockSize) +
                " bytes: guard bytes overwritten");
      } catch (...) {
        problemNoThrow("memory block: guard bytes overwritten");
      }
    giveStorage(o->blockStorage, o->blockSize + 2 * kGuardBytes);
  }
  objects.erase(o);
  size_t bytes = o->allocation;
  o->~ObjectRecord();
  std::memset(static_cast<void*>(o), kPoison, bytes);
  std::free(o);
}

StringRecord* Host::Impl::newString(std::string_view bytes, uint32_t encoding) {
  uint8_t* storage = takeStorage(bytes.size() + 2, 1);
  if (!storage) throw std::bad_alloc();
  StringRecord* s = nullptr;
  try {
    s = new StringRecord{};
    strings.insert(s);
  } catch (...) {  // no room for the record: nothing is kept
    delete s;
    giveStorage(storage, bytes.size() + 2);
    throw;
  }
  s->refs = 1;
  s->storage = storage;
  s->storage[0] = static_cast<unsigned char>(std::min<size_t>(bytes.size(), 255));
  std::memcpy(s->storage + 1, bytes.data(), bytes.size());
  s->storage[bytes.size() + 1] = 0;
  s->allocated = static_cast<intptr_t>(bytes.size() + 2);
  s->encoding = encoding;
  s->length = static_cast<intptr_t>(bytes.size());
  return s;
}

void Host::Impl::lock(StringRecord* s, const char* by) {
  if (!liveString(s))
    return problem(std::string(by) + ": lock of an unknown string " + describe(s));
  ++s->refs;
}

void Host::Impl::unlock(StringRecord* s, const char* by) {
  if (!liveString(s))
    return problem(std::string(by) + ": unlock of an unknown or released string " + describe(s));
  if (--s->refs == 0) destroy(s);
}

void Host::Impl::destroy(StringRecord* s) {
  strings.erase(s);
  giveStorage(s->storage ? s->storage : s->heldStorage, static_cast<size_t>(s->allocated));
  std::memset(static_cast<void*>(s), kPoison, sizeof(*s));
  delete s;
}

std::string Host::Impl::bytesOf(const StringRecord* s) {
  const unsigned char* storage = s->storage ? s->storage : s->heldStorage;
  intptr_t length = std::clamp<intptr_t>(s->length, 0, s->allocated - 2);
  return std::string(reinterpret_cast<const char*>(storage + 1), static_cast<size_t>(length));
}

void Host::Impl::misrecord(StringRecord* s, const RecordForm& form) {
  if (form.length) s->length = *form.length;
  if (form.lengthByte >= 0) s->storage[0] = static_cast<unsigned char>(form.lengthByte);
  if (!form.storage) s->heldStorage = std::exchange(s->storage, nullptr);
}

void Host::Impl::limitLength(StringRecord* s, int32_t limit) {
  if (!s || limit < 0 || s->length <= limit) return;
  misrecord(s, {.lengthByte = std::min(limit, 255), .length = limit});
}

// Every object still alive is released, plug-in instances first (their destructors drop the
// references they hold), then folder items, blocks and strings.
void Host::Impl::releaseEverything() {
  for (;;) {
    auto it = std::find_if(objects.begin(), objects.end(), [](ObjectRecord* o) {
      return o->kind == ObjectKind::Instance && !o->dying;
    });
    if (it == objects.end()) break;
    (*it)->refs = 0;
    destroy(*it);
  }
  while (!objects.empty()) destroy(*objects.begin());
  while (!strings.empty()) destroy(*strings.begin());
}

// ---- The Host's life ----------------------------------------------------------------------
void Host::Impl::problemNoThrow(const char* what, const char* detail) noexcept {
  try {
    problems.push_back(*detail ? std::string(what) + ": " + detail : std::string(what));
  } catch (...) {
    outOfMemory = true;
  }
}

void Host::Impl::tearDown() noexcept {
  try {
    releaseEverything();
  } catch (...) {  // out of memory while reporting what it found
    outOfMemory = true;
  }
  releaseStorage();
  shuttingDown = true;
  if (library) {
    if (options.watchPlatformCalls) removeImportWrappers(library);
    unloadLibrary(library, temporaryCopy);
    library = nullptr;
  }
  platform.reset();
  if (platformImpl) deletePlatformImpl(platformImpl);
  platformImpl = nullptr;
}

// A constructor that fails (for want of memory, say) leaves no Host behind: what it made is
// released, and another Host may be made.
Host::Host(HostOptions options) : impl_(std::make_unique<Impl>()) {
  if (gCurrent) throw std::logic_error("only one Host may exist at a time");
  gCurrent = this;
  try {
    start(std::move(options));
  } catch (...) {
    impl_->tearDown();
    gCurrent = nullptr;
    throw;
  }
}

void Host::start(HostOptions options) {
  impl_->options = options;
  impl_->version = options.version;
  impl_->withheld.insert(options.withheld.begin(), options.withheld.end());
  if (!options.shareRecordFolder.empty()) placeShareRecord(options.shareRecordFolder);
  impl_->platformImpl = newPlatformImpl();
  impl_->platform = std::make_unique<Platform>(impl_->platformImpl);
  impl_->libraryPath = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
  std::string error;
  impl_->library = loadLibrary(impl_->libraryPath, impl_->temporaryCopy, error);
  if (!impl_->library) {
    impl_->problem("cannot load " + impl_->libraryPath + ": " + error);
    return;
  }
  impl_->pluginMain =
      reinterpret_cast<wire::PluginMain>(findExport(impl_->library, "REALPluginMain"));
  if (!impl_->pluginMain) {
    impl_->problem("no export REALPluginMain in " + impl_->libraryPath);
    return;
  }
  if (options.watchPlatformCalls) installImportWrappers(impl_->library);
  if (options.noResolver)
    startWithoutResolver(impl_->pluginMain);
  else
    impl_->pluginMain(&resolveEntry);
}

Host::~Host() {
  impl_->tearDown();
  gCurrent = nullptr;
}

bool Host::loaded() const { return impl_->pluginMain != nullptr; }
void Host::setVersion(double version) { impl_->version = version; }
void Host::setPathForm(PathForm form) { impl_->options.pathForm = form; }
void Host::limitPathLength(int32_t bytes) { impl_->pathLengthLimit = bytes; }
void Host::withholdPathStorage(bool withheld) { impl_->pathStorageWithheld = withheld; }
void Host::limitConvertedLength(int32_t bytes) { impl_->convertedLengthLimit = bytes; }
void Host::withhold(const std::string& entry, bool withheld) {
  if (withheld)
    impl_->withheld.insert(entry);
  else
    impl_->withheld.erase(entry);
}
int Host::asked(const std::string& entry) const {
  auto it = impl_->asked.find(entry);
  return it == impl_->asked.end() ? 0 : it->second;
}
int Host::called(const std::string& entry) const {
  auto it = impl_->called.find(entry);
  return it == impl_->called.end() ? 0 : it->second;
}
void Host::resetCounts() {
  impl_->asked.clear();
  impl_->called.clear();
}
void Host::onYield(std::function<void()> callback) { impl_->yieldCallback = std::move(callback); }
void Host::setBooleanJunk(uint32_t upperBits) { impl_->options.booleanJunk = upperBits; }
void Host::setGlobalModules(GlobalModules modules) { impl_->options.globalModules = modules; }

// A different pattern for each argument, never 0 above the byte.
uint32_t Host::Impl::nextBooleanJunk() {
  if (options.booleanJunk != 0) return options.booleanJunk & ~0xFFu;
  uint32_t mixed = ++booleanCalls * 0x9E3779B1u;
  return (mixed | 0x01000000u) & ~0xFFu;
}
void Host::failCall(Failable entry, int nth) {
  if (nth <= 0)
    impl_->failCountdown.erase(entry);
  else
    impl_->failCountdown[entry] = nth;
}
const std::vector<std::string>& Host::problems() const { return impl_->problems; }
const std::vector<ClassInfo>& Host::classes() const { return impl_->classes; }
const ClassInfo* Host::findClass(std::string_view name) const {
  int i = impl_->findClassIndex(name);
  return i < 0 ? nullptr : &impl_->classes[i];
}
const std::vector<int>& Host::announcedVersions() const { return impl_->announced; }
Platform& Host::platform() { return *impl_->platform; }

// ---- Objects for host code ----------------------------------------------------------------
ObjectRecord* need(const Host::Impl& impl, const ObjectRef& o, const char* what) {
  if (!impl.liveObject(o.get()))
    throw std::invalid_argument(std::string(what) + ": not a live host object");
  return o.get();
}

ObjectRef Host::newInstance(const std::string& className, std::vector<Value> args) {
  int c = impl_->findClassIndex(className);
  if (c < 0 || impl_->classes[c].extension)
    throw std::invalid_argument("newInstance: no class " + className);
  ObjectRef o = ObjectRef::adopt(impl_->newInstance(c));
  if (!o) throw std::runtime_error("newInstance: out of memory");
  const ClassInfo& info = impl_->classes[c];
  const MethodInfo* constructor = nullptr;
  for (const MethodInfo& m : info.methods) {
    if (sameName(m.name, info.name) && m.parameterTypes.size() == args.size()) {
      constructor = &m;
      break;
    }
  }
  if (constructor)
    call(o, constructor->declaration, std::move(args));
  else if (!args.empty())
    throw std::invalid_argument("newInstance: " + className + " has no constructor taking " +
                                std::to_string(args.size()) + " arguments");
  return o;
}

ObjectRef Host::folderItem(const std::string& utf8Path) {
  return ObjectRef::adopt(impl_->newFolderItem(utf8Path));
}
std::string Host::pathOf(const ObjectRef& item) const {
  ObjectRecord* o = need(*impl_, item, "pathOf");
  if (o->kind != ObjectKind::FolderItem) throw std::invalid_argument("pathOf: not a folder item");
  return o->path;
}
bool Host::isFolderItem(const ObjectRef& o) const {
  return impl_->liveObject(o.get()) && o.get()->kind == ObjectKind::FolderItem;
}
std::string Host::classOf(const ObjectRef& o) const {
  ObjectRecord* r = need(*impl_, o, "classOf");
  if (r->kind == ObjectKind::FolderItem) return "folderitem";
  if (r->kind == ObjectKind::MemoryBlock) return "memoryblock";
  return impl_->classes[r->classIndex].name;
}
void* Host::entry(const char* name) const { return resolveEntry(name); }

ObjectRef Host::newMemoryBlock(int32_t size) { return ObjectRef::adopt(impl_->newBlock(size)); }
uint8_t* Host::blockBytes(const ObjectRef& block) const {
  ObjectRecord* o = need(*impl_, block, "blockBytes");
  if (o->kind != ObjectKind::MemoryBlock) throw std::invalid_argument("blockBytes: not a block");
  return o->blockStorage + kGuardBytes;
}
int32_t Host::blockSize(const ObjectRef& block) const {
  ObjectRecord* o = need(*impl_, block, "blockSize");
  if (o->kind != ObjectKind::MemoryBlock) throw std::invalid_argument("blockSize: not a block");
  return o->blockSize;
}
StringRef Host::newString(std::string_view bytes, uint32_t encoding) {
  return StringRef::adopt(impl_->newString(bytes, encoding));
}

StringRef Host::newMisrecordedString(std::string_view bytes, const RecordForm& form,
                                     uint32_t encoding) {
  StringRecord* s = impl_->newString(bytes, encoding);
  Impl::misrecord(s, form);
  return StringRef::adopt(s);
}
int Host::refCount(const ObjectRef& o) const {
  return impl_->liveObject(o.get()) ? o.get()->refs : 0;
}
int Host::refCount(const StringRef& s) const {
  return impl_->liveString(s.get()) ? static_cast<int>(s.get()->refs) : 0;
}

// ---- Accounting ---------------------------------------------------------------------------
int Host::liveObjects() const { return static_cast<int>(impl_->objects.size()); }
int Host::liveStrings() const { return static_cast<int>(impl_->strings.size()); }
int Host::liveBlocks() const {
  return static_cast<int>(
      std::count_if(impl_->objects.begin(), impl_->objects.end(),
                    [](ObjectRecord* o) { return o->kind == ObjectKind::MemoryBlock; }));
}

bool Host::ranOutOfMemory() const { return impl_->allocationFailed || impl_->outOfMemory; }

std::string Host::leaks() const {
  std::ostringstream out;
  if (impl_->outOfMemory) out << "problems not recorded for want of memory\n";
  for (ObjectRecord* o : impl_->objects) {
    out << "alive: ";
    if (o->kind == ObjectKind::FolderItem)
      out << "folderitem \"" << o->path << "\"";
    else if (o->kind == ObjectKind::MemoryBlock)
      out << "memoryblock of " << o->blockSize << " bytes";
    else
      out << impl_->classes[o->classIndex].name;
    out << " (" << o->refs << (o->refs == 1 ? " reference)\n" : " references)\n");
  }
  for (StringRecord* s : impl_->strings)
    out << "alive: string \"" << Host::Impl::bytesOf(s) << "\" ("
        << encodingName(static_cast<uint32_t>(s->encoding)) << ", " << s->refs
        << (s->refs == 1 ? " reference)\n" : " references)\n");
  for (const std::string& p : impl_->problems) out << "problem: " << p << "\n";
  out << impl_->platform->leaks();
  return out.str();
}

}  // namespace host
