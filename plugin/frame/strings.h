// Strings, encodings and paths: host strings and memory blocks from plug-in bytes, host
// strings re-encoded, UTF-16 copies, the path of a folder item, a folder item from a path,
// the cached host version, CreateFileW found by name, and the rule for composing a path.
//
// Every host string, folder item or memory block answered here carries one reference that
// belongs to the caller; no operation consumes the reference of a string it is given. Failure
// answers null (HostVersion: 0), with every reference and buffer obtained released.
#pragma once

#include "platform/win32.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/win32_calls.h"

namespace qvk {

constexpr uint32_t EncodingUTF16 = 0x100;
constexpr uint32_t EncodingUTF8 = 0x08000100;
constexpr uint32_t EncodingWindowsLatin1 = 0x500;
constexpr uint32_t EncodingUnknown = 0xFFFF;

// The host string record, read as the host lays it out.
inline const unsigned char* StringStorage(REALstring s) { return s->storage; }
inline const char* StringText(REALstring s) {
  return reinterpret_cast<const char*>(s->storage + 1);
}
inline int32_t StringLength(REALstring s) { return static_cast<int32_t>(s->length); }

// A buffer from GlobalAlloc, freed with GlobalFree on every way out.
inline void FreeGlobal(WCHAR* buffer) { os.GlobalFree(buffer); }
using OwnedUtf16 = Owned<WCHAR*, FreeGlobal>;

double HostVersion();  // read once from REALGetRBVersion; 0 when the host lacks it

REALstring BuildHostString(const void* bytes, int32_t length, uint32_t encoding);
REALstring HostStringFromUtf16(const WCHAR* text);  // in UTF-8 from host version 5.0 on
REALmemoryBlock MemoryBlockFromBytes(const void* bytes, int32_t count);
REALstring ConvertToEncoding(REALstring string, uint32_t encoding);
OwnedUtf16 Utf16Copy(REALstring string);  // the L bytes and 4 zero bytes, GlobalAlloc'd

// ---- The path of a folder item --------------------------------------------------------------
// A member asks the host for a folder item's path once (FolderItemPath), and each of its routes
// to the system takes its own form of that one answer: the UTF-16 route a UTF-16 form
// (WidePath, WidePathCopy), the 8-bit route the path in the system encoding (NarrowPath).
//
// A path is handed to the system as text that ends at its first zero, so a form is taken only
// when that text is exactly what the string's record gives (IsWholePath): at least one unit, no
// zero unit within the record's length, and, for 8-bit text, the zero byte right after it. A
// path that holds a zero ("f\0.evil" would be read as "f"), a record of length 0 that still
// holds text, or a record shorter than its text would name another file: in that form there is
// no path, and the route that needs it is not taken. Text the host marks as UTF-16 is never
// taken as 8-bit text (read so, C:\ would be the name "C"): a host that gives UTF-16 paths reaches
// the 8-bit route only through a conversion to the system encoding, from version 5.0 on.

bool IsWholePath(REALstring path);      // 8-bit text, read up to its zero byte
bool IsWholeWidePath(REALstring path);  // UTF-16 text (even length), read up to its zero unit
// The path the host gives for the item, when it is whole in its own encoding (UTF-16 or 8-bit);
// null otherwise, or for no item.
REALstring FolderItemPath(REALfolderItem item);
// The UTF-16 form of a path FolderItemPath gave, as ConvertToEncoding gives it (so, below
// host version 5.0, only a path that already is UTF-16); null when there is none or it is not
// whole.
REALstring WidePath(REALstring path);
// Utf16Copy of a path FolderItemPath gave; null when the UTF-16 form is not whole.
OwnedUtf16 WidePathCopy(REALstring path);
// A path FolderItemPath gave, in the system encoding: below host version 5.0 as it comes, from
// 5.0 on converted to the encoding of the "System" font (as it comes when the host cannot
// convert it). Null when that text is not whole as 8-bit text: the 8-bit route is not taken.
REALstring NarrowPath(REALstring path);
// NarrowPath(FolderItemPath(item)), for a member that has only the 8-bit route.
REALstring NativePathOf(REALfolderItem item);
REALfolderItem FolderItemFromUnicodePath(REALstring path);
// CreateFileW as GetProcAddress finds it in KERNEL32; 0 when it cannot be had.
HANDLE CreateFileWByName(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile);

// ---- Composing a path ---------------------------------------------------------------------------
// The plug-in joins a folder's path and a name with a backslash, and a search pattern is the
// folder's path, a backslash and kAllEntries. A path that already ends in a separator gets none
// added: a backslash, as a drive root ends, or a slash. The slash is the native build's
// concession: there the host's paths are POSIX paths, and a folder's may end in one; Windows's
// file functions take it as a separator as well, and the native layer takes the backslash as
// one. (The folder walk counts only the backslash; dirsize/walk.cpp says why.)
//
// What ends 8-bit text is its last character, not its last byte: in the double-byte code pages
// (932, 936, 949, 950) the second byte of a character may be 0x5C, the backslash (in 932, 表 is
// 95 5C), and a trail byte may also look like a lead byte, so the text is read from its start,
// a character of two bytes wherever IsDBCSLeadByte says one begins.

constexpr char kPathSeparator = '\\';  // the separator the plug-in adds
constexpr char kAllEntries[] = "*.*";  // the search pattern after a folder's path

template <class Char>
bool IsPathSeparator(Char c) {
  return c == static_cast<Char>(kPathSeparator) || c == static_cast<Char>('/');
}

// The last character of the `units` (at least 1) units of `path`: its first unit, or 0 when it
// is a character of two bytes (which is no separator).
char16_t LastCharacter(const char* path, size_t units);
inline char16_t LastCharacter(const WCHAR* path, size_t units) { return path[units - 1]; }

// Adds kPathSeparator after the `units` (at least 1) units of `path`, unless they end in a
// separator; answers the units of the path now.
template <class Char>
size_t AppendPathSeparator(Char* path, size_t units) {
  if (!IsPathSeparator(LastCharacter(path, units)))
    path[units++] = static_cast<Char>(kPathSeparator);
  return units;
}

}  // namespace qvk
