// Strings, encodings and paths, and their three process-wide caches.
#include "plugin/frame/strings.h"

#include <string.h>

#include "plugin/frame/win32_calls.h"

namespace qvk {
namespace {

bool gVersionRead = false;           // HostVersion has been read
double gVersion = 0.0;               // the host version, once read
bool gFolderItemLookupMade = false;  // GetFolderItem has been asked for
GetFolderItemMethod gGetFolderItem = nullptr;
CreateFileWFunction gCreateFileW = nullptr;  // kept once found

constexpr double kConvertingVersion = 5.0;
constexpr char kGetFolderItemPrototype[] =
    "GetFolderItem(path as string, pathMode as integer) as folderitem";

}  // namespace

double HostVersion() {
  if (!gVersionRead) {
    gVersion = entry::REALGetRBVersion();
    gVersionRead = true;
  }
  return gVersion;
}

REALstring BuildHostString(const void* bytes, int32_t length, uint32_t encoding) {
  if (!bytes || length <= 0) return nullptr;
  REALstring s = entry::REALBuildString(bytes, length);
  if (!s) return nullptr;
  entry::REALSetStringEncoding(s, encoding);
  return s;
}

REALstring HostStringFromUtf16(const WCHAR* text) {
  if (!text) return nullptr;
  int32_t units = 0;
  while (text[units] != 0) ++units;
  REALstring wide = BuildHostString(text, units * 2, EncodingUTF16);
  if (!wide) return nullptr;
  REALstring utf8 = ConvertToEncoding(wide, EncodingUTF8);
  if (!utf8) return wide;  // a host before 5.0 keeps the UTF-16 form
  entry::REALUnlockString(wide);
  return utf8;
}

REALmemoryBlock MemoryBlockFromBytes(const void* bytes, int32_t count) {
  if (!bytes || count <= 0) return nullptr;
  REALmemoryBlock block = entry::newMemoryBlock(count);
  if (!block) return nullptr;
  void* target = entry::memoryBlockGetPtr(block);
  if (!target) {
    entry::REALUnlockObject(block);
    return nullptr;
  }
  memcpy(target, bytes, static_cast<size_t>(count));
  return block;
}

REALstring ConvertToEncoding(REALstring string, uint32_t encoding) {
  if (!string) return nullptr;
  if (entry::REALGetStringEncoding(string) == encoding) {
    entry::REALLockString(string);
    return string;
  }
  if (HostVersion() >= kConvertingVersion) return entry::REALConvertString(string, encoding);
  return nullptr;
}

OwnedUtf16 Utf16Copy(REALstring string) {
  if (!string) return OwnedUtf16();
  OwnedString wide(entry::REALConvertString(string, EncodingUTF16));
  if (!wide) return OwnedUtf16();
  int32_t bytes = StringLength(wide.get());
  if (bytes < 0) return OwnedUtf16();
  void* buffer = os.GlobalAlloc(GMEM_ZEROINIT, static_cast<SIZE_T>(bytes) + 4);
  if (buffer) memcpy(buffer, StringText(wide.get()), static_cast<size_t>(bytes));
  return OwnedUtf16(static_cast<WCHAR*>(buffer));
}

bool IsWholePath(REALstring path) {
  if (!StringStorage(path) || StringLength(path) <= 0) return false;
  const char* text = StringText(path);
  int32_t length = StringLength(path);
  for (int32_t i = 0; i < length; ++i)
    if (text[i] == 0) return false;
  return text[length] == 0;
}

bool IsWholeWidePath(REALstring path) {
  if (!StringStorage(path) || StringLength(path) <= 0 || StringLength(path) % 2 != 0) return false;
  const char* text = StringText(path);
  for (int32_t i = 0; i < StringLength(path); i += 2)
    if (text[i] == 0 && text[i + 1] == 0) return false;
  return true;
}

REALstring FolderItemPath(REALfolderItem item) {
  if (!item) return nullptr;
  REALstring path = entry::REALpathFromFolderItem(item);
  if (!path || IsWholePath(path)) return path;
  entry::REALUnlockString(path);
  return nullptr;
}

REALstring NativePathOf(REALfolderItem item) {
  REALstring path = FolderItemPath(item);
  if (!path) return nullptr;
  if (HostVersion() < kConvertingVersion) return path;
  uint32_t system = entry::REALGetFontEncoding("System");
  REALstring converted = entry::REALConvertString(path, system);
  if (!converted) return path;
  entry::REALUnlockString(path);
  if (IsWholePath(converted)) return converted;
  entry::REALUnlockString(converted);
  return nullptr;
}

REALfolderItem FolderItemFromUnicodePath(REALstring path) {
  if (!gGetFolderItem) {
    if (gFolderItemLookupMade) return nullptr;
    gGetFolderItem = reinterpret_cast<GetFolderItemMethod>(
        entry::REALLoadGlobalMethod("", kGetFolderItemPrototype));
    gFolderItemLookupMade = true;
    if (!gGetFolderItem) return nullptr;
  }
  return gGetFolderItem(path, 0);
}

HANDLE CreateFileWByName(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (!gCreateFileW) {
    HMODULE kernel = os.LoadLibraryA("KERNEL32");  // never released
    if (kernel)
      gCreateFileW = reinterpret_cast<CreateFileWFunction>(
          reinterpret_cast<void*>(os.GetProcAddress(kernel, "CreateFileW")));
  }
  if (!gCreateFileW) return nullptr;
  return gCreateFileW(name, access, share, security, disposition, flags, templateFile);
}

}  // namespace qvk
