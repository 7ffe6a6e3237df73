// The host entries the resolver answers by name, and the global method GetFolderItem.
//
// Each entry is a plain C function (cdecl). It counts its call, answers null where a test made
// this call fail, records a misuse as a problem instead of crashing on it, and lets nothing
// thrown escape into the plug-in.
//
// Sections: guards; the entries; the global method; the resolver.
#include <algorithm>
#include <cstring>

#include "host/host_internal.h"

namespace host {
namespace {

constexpr double kUtf8PathVersion = 5.0;
constexpr char kGetFolderItemPrototype[] =
    "GetFolderItem(path as string, pathMode as integer) as folderitem";

// ---- Guards -------------------------------------------------------------------------------
// Runs body for one call of `entry` on the current host; what is thrown becomes a problem, and
// the call then answers `otherwise`.
template <class R, class Body>
R guarded(const char* entry, R otherwise, Body body) {
  // Nothing is thrown back into the plug-in, which is built without exceptions: a host that
  // runs out of memory answers `otherwise`, as it does for any other failure.
  Host::Impl* impl = currentImpl();
  if (!impl) return otherwise;
  try {
    auto counted = impl->called.find(std::string_view(entry));  // no string made for a call
    if (counted == impl->called.end()) counted = impl->called.emplace(entry, 0).first;
    ++counted->second;
  } catch (...) {  // uncounted, but answered: an entry that needs no memory still works
    impl->outOfMemory = true;
  }
  try {
    return body(*impl);
  } catch (const std::bad_alloc& e) {
    impl->allocationFailed = true;
    impl->problemNoThrow(entry, e.what());
  } catch (const std::exception& e) {
    impl->problemNoThrow(entry, e.what());
  } catch (...) {
    impl->problemNoThrow(entry, "unknown exception");
  }
  return otherwise;
}

template <class Body>
void guardedVoid(const char* entry, Body body) {
  guarded(entry, 0, [&](Host::Impl& impl) {
    body(impl);
    return 0;
  });
}

// The string in the system encoding, for paths below version 5.0; null when not representable.
StringRecord* systemString(Host::Impl& impl, const std::string& utf8) {
  auto bytes = convertBytes(utf8, kEncodingUTF8, systemEncoding());
  return bytes ? impl.newString(*bytes, systemEncoding()) : nullptr;
}

// A folder item's path in the form the options ask for; null when it cannot be had in it.
StringRecord* pathString(Host::Impl& impl, const std::string& utf8) {
  PathForm form = impl.options.pathForm;
  if (form == PathForm::ByVersion)
    form = impl.version >= kUtf8PathVersion ? PathForm::UTF8 : PathForm::System;
  if (form == PathForm::UTF8) return impl.newString(utf8, kEncodingUTF8);
  if (form == PathForm::System) return systemString(impl, utf8);
  auto wide = convertBytes(utf8, kEncodingUTF8, kEncodingUTF16);
  return wide ? impl.newString(*wide, kEncodingUTF16) : nullptr;
}

// ---- The entries --------------------------------------------------------------------------
void RegisterPluginVersion(int32_t version) {
  guardedVoid("RegisterPluginVersion",
              [&](Host::Impl& impl) { impl.announced.push_back(version); });
}

void PluginRegisterClass(wire::ClassDefinition* definition) {
  guardedVoid("PluginRegisterClass",
              [&](Host::Impl& impl) { impl.registerDefinition(definition, false); });
}

void PluginRegisterClassExtension(wire::ClassDefinition* definition) {
  guardedVoid("PluginRegisterClassExtension",
              [&](Host::Impl& impl) { impl.registerDefinition(definition, true); });
}

double REALGetRBVersion() {
  return guarded("REALGetRBVersion", 0.0, [](Host::Impl& impl) { return impl.version; });
}

ObjectRecord* PluginNewInstance(const char* className) {
  return guarded("PluginNewInstance", static_cast<ObjectRecord*>(nullptr),
                 [&](Host::Impl& impl) -> ObjectRecord* {
                   if (impl.consumeFailure(Failable::PluginNewInstance)) return nullptr;
                   int c = className ? impl.findClassIndex(className) : -1;
                   if (c < 0 || impl.classes[c].extension) {
                     impl.problem(std::string("PluginNewInstance of an unknown class ") +
                                  (className ? className : "(null)"));
                     return nullptr;
                   }
                   return impl.newInstance(c);
                 });
}

void REALLockObject(ObjectRecord* o) {
  guardedVoid("REALLockObject", [&](Host::Impl& impl) {
    if (o) impl.lock(o, "REALLockObject");
  });
}

void REALUnlockObject(ObjectRecord* o) {
  guardedVoid("REALUnlockObject", [&](Host::Impl& impl) {
    if (o) impl.unlock(o, "REALUnlockObject");
  });
}

void REALLockString(StringRecord* s) {
  guardedVoid("REALLockString", [&](Host::Impl& impl) {
    if (s) impl.lock(s, "REALLockString");
  });
}

void REALUnlockString(StringRecord* s) {
  guardedVoid("REALUnlockString", [&](Host::Impl& impl) {
    if (s) impl.unlock(s, "REALUnlockString");
  });
}

StringRecord* REALBuildString(const void* bytes, int32_t length) {
  return guarded("REALBuildString", static_cast<StringRecord*>(nullptr),
                 [&](Host::Impl& impl) -> StringRecord* {
                   if (impl.consumeFailure(Failable::REALBuildString)) return nullptr;
                   if (length < 0 || (!bytes && length > 0)) {
                     impl.problem("REALBuildString with length " + std::to_string(length) +
                                  (bytes ? "" : " and no bytes"));
                     return nullptr;
                   }
                   // Copied once, straight into the string's storage.
                   std::string_view text(length ? static_cast<const char*>(bytes) : "", length);
                   return impl.newString(text, kEncodingUnknown);
                 });
}

uint32_t REALGetStringEncoding(StringRecord* s) {
  return guarded("REALGetStringEncoding", 0u, [&](Host::Impl& impl) -> uint32_t {
    if (!impl.liveString(s)) {
      impl.problem("REALGetStringEncoding of an unknown string");
      return 0;
    }
    return static_cast<uint32_t>(s->encoding);
  });
}

void REALSetStringEncoding(StringRecord* s, uint32_t encoding) {
  guardedVoid("REALSetStringEncoding", [&](Host::Impl& impl) {
    if (!impl.liveString(s)) return impl.problem("REALSetStringEncoding of an unknown string");
    s->encoding = encoding;
  });
}

StringRecord* REALConvertString(StringRecord* s, uint32_t encoding) {
  return guarded("REALConvertString", static_cast<StringRecord*>(nullptr),
                 [&](Host::Impl& impl) -> StringRecord* {
                   if (impl.consumeFailure(Failable::REALConvertString)) return nullptr;
                   if (!impl.liveString(s)) {
                     impl.problem("REALConvertString of an unknown string");
                     return nullptr;
                   }
                   auto bytes = convertBytes(Host::Impl::bytesOf(s),
                                             static_cast<uint32_t>(s->encoding), encoding);
                   if (!bytes) return nullptr;
                   StringRecord* converted = impl.newString(*bytes, encoding);
                   Host::Impl::limitLength(converted, impl.convertedLengthLimit);
                   return converted;
                 });
}

uint32_t REALGetFontEncoding(const char* fontName) {
  return guarded("REALGetFontEncoding", 0u, [&](Host::Impl& impl) -> uint32_t {
    if (!fontName) impl.problem("REALGetFontEncoding with no font name");
    return systemEncoding();
  });
}

StringRecord* REALpathFromFolderItem(ObjectRecord* item) {
  return guarded("REALpathFromFolderItem", static_cast<StringRecord*>(nullptr),
                 [&](Host::Impl& impl) -> StringRecord* {
                   if (impl.consumeFailure(Failable::REALpathFromFolderItem)) return nullptr;
                   if (!impl.liveObject(item) || item->kind != ObjectKind::FolderItem) {
                     impl.problem("REALpathFromFolderItem of something not a folder item");
                     return nullptr;
                   }
                   StringRecord* path = pathString(impl, item->path);
                   Host::Impl::limitLength(path, impl.pathLengthLimit);
                   if (path && impl.pathStorageWithheld)
                     Host::Impl::misrecord(path, {.storage = false, .length = {}});
                   return path;
                 });
}

ObjectRecord* FolderItemFromPath(const char* path) {
  return guarded("FolderItemFromPath", static_cast<ObjectRecord*>(nullptr),
                 [&](Host::Impl& impl) -> ObjectRecord* {
                   if (impl.consumeFailure(Failable::FolderItemFromPath)) return nullptr;
                   if (!path) {
                     impl.problem("FolderItemFromPath with no path");
                     return nullptr;
                   }
                   auto utf8 = convertBytes(path, systemEncoding(), kEncodingUTF8);
                   return utf8 ? impl.newFolderItem(*utf8) : nullptr;
                 });
}

// ---- The global method --------------------------------------------------------------------
ObjectRecord* GetFolderItem(StringRecord* path, int32_t pathMode) {
  return guarded("GetFolderItem", static_cast<ObjectRecord*>(nullptr),
                 [&](Host::Impl& impl) -> ObjectRecord* {
                   if (impl.consumeFailure(Failable::GetFolderItem)) return nullptr;
                   if (!path) return nullptr;
                   if (!impl.liveString(path)) {
                     impl.problem("GetFolderItem of an unknown string");
                     return nullptr;
                   }
                   if (pathMode != 0) impl.problem("GetFolderItem with a path mode other than 0");
                   auto utf8 = convertBytes(Host::Impl::bytesOf(path),
                                            static_cast<uint32_t>(path->encoding), kEncodingUTF8);
                   return utf8 && !utf8->empty() ? impl.newFolderItem(*utf8) : nullptr;
                 });
}

// Whether the options let the global method be found under this module name.
bool answersModule(GlobalModules modules, const char* moduleName) {
  if (!moduleName)
    return modules == GlobalModules::EmptyTextAndNil || modules == GlobalModules::NilOnly;
  if (*moduleName) return false;
  return modules == GlobalModules::EmptyTextAndNil || modules == GlobalModules::EmptyTextOnly;
}

void* REALLoadGlobalMethod(const char* moduleName, const char* prototype) {
  return guarded("REALLoadGlobalMethod", static_cast<void*>(nullptr),
                 [&](Host::Impl& impl) -> void* {
                   if (answersModule(impl.options.globalModules, moduleName) && prototype &&
                       std::strcmp(prototype, kGetFolderItemPrototype) == 0)
                     return reinterpret_cast<void*>(&GetFolderItem);
                   return nullptr;
                 });
}

ObjectRecord* newMemoryBlock(int32_t size) {
  return guarded("newMemoryBlock", static_cast<ObjectRecord*>(nullptr),
                 [&](Host::Impl& impl) -> ObjectRecord* {
                   if (impl.consumeFailure(Failable::newMemoryBlock)) return nullptr;
                   if (size < 0) {
                     impl.problem("newMemoryBlock of " + std::to_string(size) + " bytes");
                     return nullptr;
                   }
                   return impl.newBlock(size);
                 });
}

void* memoryBlockGetPtr(ObjectRecord* block) {
  return guarded("memoryBlockGetPtr", static_cast<void*>(nullptr), [&](Host::Impl& impl) -> void* {
    if (!impl.liveObject(block) || block->kind != ObjectKind::MemoryBlock) {
      impl.problem("memoryBlockGetPtr of something not a memory block");
      return nullptr;
    }
    return block->blockStorage + kGuardBytes;
  });
}

void REALYieldToRB() {
  guardedVoid("REALYieldToRB", [](Host::Impl& impl) {
    if (impl.yieldCallback) impl.yieldCallback();
  });
}

// ---- The resolver -------------------------------------------------------------------------
struct Row {
  const char* name;
  void* address;
};

#define QVK_ENTRY(fn) \
  { #fn, reinterpret_cast < void*>(&fn) }
const Row kEntries[] = {
    QVK_ENTRY(RegisterPluginVersion),
    QVK_ENTRY(PluginRegisterClass),
    QVK_ENTRY(PluginRegisterClassExtension),
    QVK_ENTRY(REALGetRBVersion),
    QVK_ENTRY(PluginNewInstance),
    QVK_ENTRY(REALLockObject),
    QVK_ENTRY(REALUnlockObject),
    QVK_ENTRY(REALLockString),
    QVK_ENTRY(REALUnlockString),
    QVK_ENTRY(REALBuildString),
    QVK_ENTRY(REALGetStringEncoding),
    QVK_ENTRY(REALSetStringEncoding),
    QVK_ENTRY(REALConvertString),
    QVK_ENTRY(REALGetFontEncoding),
    QVK_ENTRY(REALpathFromFolderItem),
    QVK_ENTRY(FolderItemFromPath),
    QVK_ENTRY(REALLoadGlobalMethod),
    QVK_ENTRY(newMemoryBlock),
    QVK_ENTRY(memoryBlockGetPtr),
    QVK_ENTRY(REALYieldToRB),
};
#undef QVK_ENTRY

}  // namespace

void* resolveEntry(const char* name) {
  Host::Impl* impl = currentImpl();
  if (!impl || !name) return nullptr;
  try {
    impl->asked[name]++;
  } catch (...) {  // uncounted, but answered as ever: what the plug-in learns stays true
    impl->outOfMemory = true;
  }
  for (const std::string& withheld : impl->withheld)  // compared as they are: no key made
    if (withheld == name) return nullptr;
  for (const Row& row : kEntries)
    if (std::strcmp(row.name, name) == 0) return row.address;
  return nullptr;
}

}  // namespace host
