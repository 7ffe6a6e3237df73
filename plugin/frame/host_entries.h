// Host services: every host entry the plug-in uses, found by name through the entry resolver,
// and the scoped owners of host references.
//
// Each entry has one slot in the entry cache, empty at load. A use with an empty slot asks the
// resolver again; a null answer leaves the slot empty. While the host lacks an entry, one that
// answers a reference, address or function answers null, one that answers an encoding answers
// 0, REALGetRBVersion answers 0.0 and one without a result does nothing.
#pragma once

#include "plugin/frame/records.h"

namespace qvk {

typedef REALfolderItem (*GetFolderItemMethod)(REALstring path, int32_t pathMode);

void SetEntryResolver(EntryResolver resolver);  // once, from REALPluginMain
void* ResolveUncached(const char* entryName);   // asks the resolver, bypassing the cache

// One row per host entry: its name, which is also the name the plug-in calls it by, and its type.
#define QVK_HOST_ENTRIES(X)                                                     \
  X(PluginRegisterClass, void(ClassDefinition * definition))                    \
  X(PluginRegisterClassExtension, void(ClassDefinition * definition))           \
  X(REALGetRBVersion, double())                                                 \
  X(PluginNewInstance, REALobject(const char* className))                       \
  X(REALLockObject, void(REALobject object))                                    \
  X(REALUnlockObject, void(REALobject object))                                  \
  X(REALLockString, void(REALstring string))                                    \
  X(REALUnlockString, void(REALstring string))                                  \
  X(REALBuildString, REALstring(const void* bytes, int32_t length))             \
  X(REALGetStringEncoding, uint32_t(REALstring string))                         \
  X(REALSetStringEncoding, void(REALstring string, uint32_t encoding))          \
  X(REALConvertString, REALstring(REALstring string, uint32_t encoding))        \
  X(REALGetFontEncoding, uint32_t(const char* fontName))                        \
  X(REALpathFromFolderItem, REALstring(REALfolderItem item))                    \
  X(FolderItemFromPath, REALfolderItem(const char* path))                       \
  X(REALLoadGlobalMethod, void*(const char* moduleName, const char* prototype)) \
  X(newMemoryBlock, REALmemoryBlock(int32_t size))                              \
  X(memoryBlockGetPtr, void*(REALmemoryBlock block))                            \
  X(REALYieldToRB, void())

namespace entry {

enum Index {  // the entry's slot in the cache
#define QVK_ENTRY_INDEX(name, type) k##name,
  QVK_HOST_ENTRIES(QVK_ENTRY_INDEX)
#undef QVK_ENTRY_INDEX
};

// The entry's address from the cache, asking the resolver while the slot is empty; null while
// the host lacks it.
void* Address(Index index);

// A host entry, called as a function: the entry itself, or R() (null, 0, 0.0 or nothing) while
// the host lacks it.
template <Index index, class Type>
struct HostEntry;
template <Index index, class R, class... Args>
struct HostEntry<index, R(Args...)> {
  R operator()(Args... args) const {
    auto fn = reinterpret_cast<R (*)(Args...)>(Address(index));
    return fn ? fn(args...) : R();
  }
};

#define QVK_ENTRY_OBJECT(name, type) inline constexpr HostEntry<k##name, type> name{};
QVK_HOST_ENTRIES(QVK_ENTRY_OBJECT)
#undef QVK_ENTRY_OBJECT

}  // namespace entry

// A scoped owner of one reference or buffer: what it holds is handed to Release on every way
// out, unless release() took it back first.
template <class T, auto Release>
class Owned {
 public:
  explicit Owned(T p = nullptr) : p_(p) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T release() {
    T p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(T p = nullptr) {
    if (p_) Release(p_);
    p_ = p;
  }

 private:
  T p_;
};

using OwnedString = Owned<REALstring, entry::REALUnlockString>;  // unlocked on every way out
using OwnedObject = Owned<REALobject, entry::REALUnlockObject>;  // unlocked on every way out

}  // namespace qvk
