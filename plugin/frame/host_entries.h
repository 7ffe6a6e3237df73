// Host services: every host entry the plug-in uses, found by name through the entry resolver.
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

namespace entry {
bool PluginRegisterClass(ClassDefinition* definition);           // false: the host lacks it
bool PluginRegisterClassExtension(ClassDefinition* definition);  // false: the host lacks it
double REALGetRBVersion();
REALobject PluginNewInstance(const char* className);
void REALLockObject(REALobject object);
void REALUnlockObject(REALobject object);
void REALLockString(REALstring string);
void REALUnlockString(REALstring string);
REALstring REALBuildString(const void* bytes, int32_t length);
uint32_t REALGetStringEncoding(REALstring string);
void REALSetStringEncoding(REALstring string, uint32_t encoding);
REALstring REALConvertString(REALstring string, uint32_t encoding);
uint32_t REALGetFontEncoding(const char* fontName);
REALstring REALpathFromFolderItem(REALfolderItem item);
REALfolderItem FolderItemFromPath(const char* path);
void* REALLoadGlobalMethod(const char* moduleName, const char* prototype);
REALmemoryBlock newMemoryBlock(int32_t size);
void* memoryBlockGetPtr(REALmemoryBlock block);
void REALYieldToRB();
}  // namespace entry

// Scoped owners of host references: each unlocks what it holds on every way out.
class OwnedString {
 public:
  explicit OwnedString(REALstring s = nullptr) : s_(s) {}
  ~OwnedString() { reset(); }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  REALstring get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  REALstring release() { REALstring s = s_; s_ = nullptr; return s; }
  void reset(REALstring s = nullptr) {
    if (s_) entry::REALUnlockString(s_);
    s_ = s;
  }

 private:
  REALstring s_;
};

class OwnedObject {
 public:
  explicit OwnedObject(REALobject o = nullptr) : o_(o) {}
  ~OwnedObject() { reset(); }
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  REALobject get() const { return o_; }
  explicit operator bool() const { return o_ != nullptr; }
  REALobject release() { REALobject o = o_; o_ = nullptr; return o; }
  void reset(REALobject o = nullptr) {
    if (o_) entry::REALUnlockObject(o_);
    o_ = o;
  }

 private:
  REALobject o_;
};

}  // namespace qvk
