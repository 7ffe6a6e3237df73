// Strings, encodings and paths, and their three process-wide caches.
#include "plugin/frame/strings.h"

#include <string.h>

#include "plugin/frame/checks.h"
#include "plugin/frame/win32_calls.h"

namespace qvk {
namespace {

// A separate flag marks the read because 0.0 is itself a possible answer: a host without the entry
// is asked once and then stays at 0.0.
bool gVersionRead = false;           // HostVersion has been read
double gVersion = 0.0;               // the host version, once read
bool gFolderItemLookupMade = false;  // GetFolderItem has been asked for
GetFolderItemMethod gGetFolderItem = nullptr;
// Unlike the GetFolderItem lookup, a failed search for this one is not remembered, so the next
// call tries again.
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
  if (NEVER(!bytes || length <= 0)) return nullptr;  // every caller has bytes, 1 at least
  REALstring s = entry::REALBuildString(bytes, length);
  if (!s) return nullptr;
  entry::REALSetStringEncoding(s, encoding);
  return s;
}

REALstring HostStringFromUtf16(const WCHAR* text) {
  if (NEVER(!text)) return nullptr;  // callers pass a record's name or a buffer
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
  if (NEVER(!bytes || count <= 0)) return nullptr;  // every caller has bytes, 1 at least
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
  if (NEVER(!string)) return nullptr;  // every caller has a string
  if (entry::REALGetStringEncoding(string) == encoding) {
    entry::REALLockString(string);
    return string;
  }
  if (HostVersion() >= kConvertingVersion) return entry::REALConvertString(string, encoding);
  return nullptr;
}

namespace {

bool IsUtf16(REALstring string) { return entry::REALGetStringEncoding(string) == EncodingUTF16; }

// A path FolderItemPath gave (whole in its encoding) itself, with one more reference, when it is
// 8-bit text; null for UTF-16 text, which may hold no zero byte at all (a name of CJK characters
// alone).
REALstring IfWholeAsNarrow(REALstring path) {
  if (IsUtf16(path)) return nullptr;
  entry::REALLockString(path);
  return path;
}

}  // namespace

bool IsWholePath(REALstring path) {
  if (!StringStorage(path)) return false;  // a record without its text
  if (StringLength(path) <= 0) return false;
  const char* text = StringText(path);
  int32_t length = StringLength(path);
  for (int32_t i = 0; i < length; ++i)
    if (text[i] == 0) return false;
  return text[length] == 0;
}

bool IsWholeWidePath(REALstring path) {
  if (!StringStorage(path)) return false;  // a record without its text
  if (StringLength(path) <= 0 || StringLength(path) % 2 != 0) return false;
  const char* text = StringText(path);
  for (int32_t i = 0; i < StringLength(path); i += 2)
    if (text[i] == 0 && text[i + 1] == 0) return false;
  return true;
}

REALstring FolderItemPath(REALfolderItem item) {
  if (!item) return nullptr;
  REALstring path = entry::REALpathFromFolderItem(item);
  if (!path) return nullptr;
  if (IsUtf16(path) ? IsWholeWidePath(path) : IsWholePath(path)) return path;
  entry::REALUnlockString(path);
  return nullptr;
}

REALstring WidePath(REALstring path) {
  REALstring wide = ConvertToEncoding(path, EncodingUTF16);
  if (!wide) return nullptr;
  // The host's UTF-16 form of text that is whole is whole, unless the host errs.
  if (IsWholeWidePath(wide)) return wide;
  entry::REALUnlockString(wide);
  return nullptr;
}

OwnedUtf16 WidePathCopy(REALstring path) {
  OwnedString wide(entry::REALConvertString(path, EncodingUTF16));
  if (!wide) return OwnedUtf16();
  if (!IsWholeWidePath(wide.get())) return OwnedUtf16();  // as in WidePath
  int32_t bytes = StringLength(wide.get());
  void* buffer = os.GlobalAlloc(GMEM_ZEROINIT, static_cast<SIZE_T>(bytes) + 4);
  if (buffer) memcpy(buffer, StringText(wide.get()), static_cast<size_t>(bytes));
  return OwnedUtf16(static_cast<WCHAR*>(buffer));
}

REALstring NarrowPath(REALstring path) {
  if (!path) return nullptr;
  if (HostVersion() < kConvertingVersion) return IfWholeAsNarrow(path);
  uint32_t system = entry::REALGetFontEncoding("System");
  REALstring converted = entry::REALConvertString(path, system);
  if (!converted) return IfWholeAsNarrow(path);
  if (IsWholePath(converted)) return converted;  // as in WidePath
  entry::REALUnlockString(converted);
  return nullptr;
}

REALstring NativePathOf(REALfolderItem item) {
  OwnedString path(FolderItemPath(item));
  return NarrowPath(path.get());
}

char16_t LastCharacter(const char* path, size_t units) {
  size_t last = 0;  // where the last character begins
  for (size_t i = 0; i < units; i += os.IsDBCSLeadByte(static_cast<BYTE>(path[i])) ? 2 : 1)
    last = i;
  if (last + 1 < units) return 0;  // a character of two bytes
  return static_cast<unsigned char>(path[last]);
}

namespace {

// The global method under the module name given: the empty text, or nil as the host's own glue
// asks.
GetFolderItemMethod LoadGetFolderItem(const char* moduleName) {
  return reinterpret_cast<GetFolderItemMethod>(
      entry::REALLoadGlobalMethod(moduleName, kGetFolderItemPrototype));
}

}  // namespace

REALfolderItem FolderItemFromUnicodePath(REALstring path) {
  if (!gGetFolderItem) {
    if (gFolderItemLookupMade) return nullptr;
    gGetFolderItem = LoadGetFolderItem("");
    if (!gGetFolderItem) gGetFolderItem = LoadGetFolderItem(nullptr);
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
  // This failure is null, while CreateFileW itself reports INVALID_HANDLE_VALUE, so a caller has
  // to test for both.
  if (!gCreateFileW) return nullptr;
  return gCreateFileW(name, access, share, security, disposition, flags, templateFile);
}

}  // namespace qvk
