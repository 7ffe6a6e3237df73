// The entry cache and the typed host entries.
#include "plugin/frame/host_entries.h"

namespace qvk {
namespace {

EntryResolver gResolver = nullptr;  // set once by REALPluginMain

// One row per cached entry: its name and its slot.
enum EntryIndex {
  kPluginRegisterClass,
  kPluginRegisterClassExtension,
  kREALGetRBVersion,
  kPluginNewInstance,
  kREALLockObject,
  kREALUnlockObject,
  kREALLockString,
  kREALUnlockString,
  kREALBuildString,
  kREALGetStringEncoding,
  kREALSetStringEncoding,
  kREALConvertString,
  kREALGetFontEncoding,
  kREALpathFromFolderItem,
  kFolderItemFromPath,
  kREALLoadGlobalMethod,
  knewMemoryBlock,
  kmemoryBlockGetPtr,
  kREALYieldToRB,
  kEntryCount
};

const char* const kEntryNames[kEntryCount] = {
    "PluginRegisterClass",   "PluginRegisterClassExtension", "REALGetRBVersion",
    "PluginNewInstance",     "REALLockObject",               "REALUnlockObject",
    "REALLockString",        "REALUnlockString",             "REALBuildString",
    "REALGetStringEncoding", "REALSetStringEncoding",        "REALConvertString",
    "REALGetFontEncoding",   "REALpathFromFolderItem",       "FolderItemFromPath",
    "REALLoadGlobalMethod",  "newMemoryBlock",               "memoryBlockGetPtr",
    "REALYieldToRB",
};

void* gEntryCache[kEntryCount];  // HostEntryCache: empty at load

// The entry's address from the cache, asking the resolver while the slot is empty.
template <class Fn>
Fn Entry(EntryIndex index) {
  if (!gEntryCache[index]) gEntryCache[index] = ResolveUncached(kEntryNames[index]);
  return reinterpret_cast<Fn>(gEntryCache[index]);
}

}  // namespace

void SetEntryResolver(EntryResolver resolver) { gResolver = resolver; }

void* ResolveUncached(const char* entryName) {
  return gResolver ? gResolver(entryName) : nullptr;
}

namespace entry {

bool PluginRegisterClass(ClassDefinition* definition) {
  auto fn = Entry<void (*)(ClassDefinition*)>(kPluginRegisterClass);
  if (!fn) return false;
  fn(definition);
  return true;
}

bool PluginRegisterClassExtension(ClassDefinition* definition) {
  auto fn = Entry<void (*)(ClassDefinition*)>(kPluginRegisterClassExtension);
  if (!fn) return false;
  fn(definition);
  return true;
}

double REALGetRBVersion() {
  auto fn = Entry<double (*)()>(kREALGetRBVersion);
  return fn ? fn() : 0.0;
}

REALobject PluginNewInstance(const char* className) {
  auto fn = Entry<REALobject (*)(const char*)>(kPluginNewInstance);
  return fn ? fn(className) : nullptr;
}

void REALLockObject(REALobject object) {
  if (auto fn = Entry<void (*)(REALobject)>(kREALLockObject)) fn(object);
}

void REALUnlockObject(REALobject object) {
  if (auto fn = Entry<void (*)(REALobject)>(kREALUnlockObject)) fn(object);
}

void REALLockString(REALstring string) {
  if (auto fn = Entry<void (*)(REALstring)>(kREALLockString)) fn(string);
}

void REALUnlockString(REALstring string) {
  if (auto fn = Entry<void (*)(REALstring)>(kREALUnlockString)) fn(string);
}

REALstring REALBuildString(const void* bytes, int32_t length) {
  auto fn = Entry<REALstring (*)(const void*, int32_t)>(kREALBuildString);
  return fn ? fn(bytes, length) : nullptr;
}

uint32_t REALGetStringEncoding(REALstring string) {
  auto fn = Entry<uint32_t (*)(REALstring)>(kREALGetStringEncoding);
  return fn ? fn(string) : 0;
}

void REALSetStringEncoding(REALstring string, uint32_t encoding) {
  if (auto fn = Entry<void (*)(REALstring, uint32_t)>(kREALSetStringEncoding)) fn(string, encoding);
}

REALstring REALConvertString(REALstring string, uint32_t encoding) {
  auto fn = Entry<REALstring (*)(REALstring, uint32_t)>(kREALConvertString);
  return fn ? fn(string, encoding) : nullptr;
}

uint32_t REALGetFontEncoding(const char* fontName) {
  auto fn = Entry<uint32_t (*)(const char*)>(kREALGetFontEncoding);
  return fn ? fn(fontName) : 0;
}

REALstring REALpathFromFolderItem(REALfolderItem item) {
  auto fn = Entry<REALstring (*)(REALfolderItem)>(kREALpathFromFolderItem);
  return fn ? fn(item) : nullptr;
}

REALfolderItem FolderItemFromPath(const char* path) {
  auto fn = Entry<REALfolderItem (*)(const char*)>(kFolderItemFromPath);
  return fn ? fn(path) : nullptr;
}

void* REALLoadGlobalMethod(const char* moduleName, const char* prototype) {
  auto fn = Entry<void* (*)(const char*, const char*)>(kREALLoadGlobalMethod);
  return fn ? fn(moduleName, prototype) : nullptr;
}

REALmemoryBlock newMemoryBlock(int32_t size) {
  auto fn = Entry<REALmemoryBlock (*)(int32_t)>(knewMemoryBlock);
  return fn ? fn(size) : nullptr;
}

void* memoryBlockGetPtr(REALmemoryBlock block) {
  auto fn = Entry<void* (*)(REALmemoryBlock)>(kmemoryBlockGetPtr);
  return fn ? fn(block) : nullptr;
}

void REALYieldToRB() {
  if (auto fn = Entry<void (*)()>(kREALYieldToRB)) fn();
}

}  // namespace entry
}  // namespace qvk
