// What the files of our Win32 layer share among themselves; nothing outside platform/linux/
// includes it.
//
// Sections: the public declarations, exported; implementations behind the slots; errors;
// paths and text; the handle table; status and attributes; times.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- The public declarations, exported ------------------------------------------------------
// The library is built with hidden visibility; the Windows calls are its interface.
#pragma GCC visibility push(default)
#include "platform/win32.h"
#pragma GCC visibility pop
#include "platform/linux/layer.h"

namespace qvk::layer {

// ---- Implementations behind the slots -------------------------------------------------------
// One per function of the list, LayerReadFile for ReadFile, each in the file of its concern;
// slots.cpp dispatches to them.
#define QVK_WIN32_CALL(name, failure, error, path, result, parameters, arguments) \
  result Layer##name parameters;
#define QVK_LAYER_CALL(name, result, parameters, arguments) result Layer##name parameters;
#include "platform/win32_calls.def"

// The exported function of a name of the layer (its dispatcher, so through its slot), or null.
void* ExportedFunction(const char* name);

// ---- Errors ---------------------------------------------------------------------------------
// Codes Windows gives that the plug-in has no name for.
constexpr DWORD kErrorNotReady = 21;               // ERROR_NOT_READY
constexpr DWORD kErrorWriteProtect = 19;           // ERROR_WRITE_PROTECT
constexpr DWORD kErrorNoAccess = 998;              // ERROR_NOACCESS: a bad buffer
constexpr DWORD kErrorCantResolve = 1921;          // ERROR_CANT_RESOLVE_FILENAME: a loop of links
constexpr DWORD kErrorCantAccess = 1920;           // ERROR_CANT_ACCESS_FILE: not a file or folder
constexpr DWORD kErrorSharingBufferExceeded = 36;  // ERROR_SHARING_BUFFER_EXCEEDED: no locks

void SetError(DWORD code);        // this thread's last error
DWORD ErrorFromErrno(int error);  // the Windows code for an errno of a call on a handle
// The Windows code for an errno of a call on `path` (POSIX form): a missing entry is
// ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND when it does not.
DWORD PathErrorFromErrno(int error, const std::string& path);

// ---- Paths and text -------------------------------------------------------------------------
// A Windows path as a POSIX one: `\` and `/` both separate, repeated separators collapse, "."
// and ".." components are resolved by their text (as Windows resolves them, links or not), a
// relative path is taken from the working folder, and a trailing separator is kept; the names
// in it as the layer shows them are their bytes again (see paths.cpp), and dots and spaces
// that end the last component are dropped unless the exact name exists. False, with the last
// error set, when the path is null, empty, (8-bit form) longer than MAX_PATH, or holds no name.
bool PathFromA(LPCSTR name, std::string* out);
bool PathFromW(LPCWSTR name, std::string* out);
// The first steps of those alone: the path normalized, its names still as the layer shows
// them and nothing dropped, for a search, whose last component is a pattern.
bool ShownPathFromA(LPCSTR name, std::string* out);
bool ShownPathFromW(LPCWSTR name, std::string* out);
// The bytes of the names in a shown path, in place; false (ERROR_INVALID_NAME) when a unit
// stands for a byte no name holds, or when the path holds a character that no name is shown
// with, as itself (`*`, `?`, `:`, `|`, `<`, `>`, `"`: see platform/shown_names.h).
bool NameFromShown(std::string* text);
// Whether shown text holds such a character as itself; of a search's pattern (`pattern`), one
// but the wildcards `*` and `?`.
bool HoldsReserved(std::string_view text, bool pattern);
// A normalized shown path (as ShownPathFromA gives it) as the POSIX path of the entry: its
// names' bytes, and the dots and spaces that end the last component dropped, as Windows drops
// them, unless an entry of exactly that name exists. The rest of PathFromA and PathFromW.
bool PathFromShown(std::string* path);
// A component of a POSIX path that is an alternate name the find records gave, as the name of
// the one entry that has it, also where an entry has been made under that name since (see
// alternates.cpp); the rest of the path as it is. Reads the folder of each such component at
// most once, and not at all for the folder a search of this thread has just given it for.
void ResolveAlternates(std::string* path);
// A name (bytes) as the layer shows it: as UTF-8, into a string or into a field of `capacity`
// bytes (cut where a character ends, NUL-padded; answers the bytes kept), or as UTF-16 into
// at most `capacity` units with the terminating zero (false when cut).
void ShownFromName(std::string_view name, std::string* out);
size_t ShownFromName(std::string_view name, char* out, size_t capacity);
bool Utf16FromName(std::string_view name, WCHAR* out, size_t capacity);
bool Utf8FromUtf16(const WCHAR* text, std::string* out);  // false on a lone surrogate
// The code page of the 8-bit calls (text.cpp): UTF-8 unless the run names another. In another,
// the 8-bit text of a call is converted to the shown UTF-8 form as it comes in (false on a
// byte that does not decode), and a name of a find record leaves it converted back, each
// character the code page cannot hold, or that does not come back from it unchanged, as '?'
// (false when one could not).
constexpr UINT kUtf8CodePage = 65001;
UINT AnsiCodePage();
bool Utf8FromAnsi(const char* text, std::string* out);
bool AnsiFromUtf8(std::string_view text, std::string* out);

// ---- Alternate names (alternates.cpp) ------------------------------------------------------
constexpr size_t kAlternateBytes = 13;  // with the NUL; cAlternateFileName holds 14
// The name as the 8-bit record gives it, in the code page of the 8-bit calls: false when a
// character of it has no whole form there and stands as '?' (as Windows gives it).
bool RecordForm(std::string_view name, std::string* out);
// A name the 8-bit record cannot give whole: too long for it, or (in a code page other than
// UTF-8) holding a character the code page has no whole form for.
bool NeedsAlternate(std::string_view name);
bool IsAlternateForm(std::string_view component);  // "~" 7 digits "." 3 digits, base 32
// The alternate of rank `rank` of an entry of inode number `inode`, into kAlternateBytes.
void AlternateForm(uint64_t inode, unsigned rank, char* out);

// The alternates of one folder's entries, as the folder was when it was read.
class AlternateTable {
 public:
  struct Row {
    std::string name;            // the entry's
    char form[kAlternateBytes];  // its alternate; empty when it can have none (a rank too far)
    bool withheld;               // its name is another entry's alternate
  };
  // Reads the folder `folder` relative to descriptor `at`, through a descriptor of its own:
  // false, with errno set, when it cannot be read whole. Throws std::bad_alloc.
  bool Read(int at, const char* folder);
  const Row* ByName(std::string_view name) const;  // null: the entry has no alternate
  const Row* ByForm(std::string_view form) const;  // null: no entry has that alternate

 private:
  std::vector<Row> rows_;  // by name
};

// ---- The handle table -----------------------------------------------------------------------
// Handles are multiples of 4 from 4 up, below 2^30, never 0 or INVALID_HANDLE_VALUE; a value
// comes back only after a million others. The table is safe for threads: one lock guards it,
// and an object taken back lives on while a call still uses it (see handles.cpp).
enum class Kind { kFile, kSearch };
struct Object {
  virtual ~Object() = default;
};

// One call's use of the object behind a handle: the object stays alive until the use ends.
class HandleUse {
 public:
  HandleUse() = default;
  explicit HandleUse(std::shared_ptr<Object> object) : object_(std::move(object)) {}
  Object* get() const { return object_.get(); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  std::shared_ptr<Object> object_;
};

// The same, as the object of its kind.
template <class T>
class Used {
 public:
  explicit Used(HandleUse use) : use_(std::move(use)) {}
  T* operator->() const { return static_cast<T*>(use_.get()); }
  T& operator*() const { return *static_cast<T*>(use_.get()); }
  explicit operator bool() const { return bool(use_); }

 private:
  HandleUse use_;
};

HANDLE InsertHandle(Kind kind, std::shared_ptr<Object> object);  // null when the table is full
HandleUse UseHandle(HANDLE handle, Kind kind);  // empty when not an open handle of that kind
std::shared_ptr<Object> RemoveHandle(HANDLE handle, Kind kind);  // null when not of that kind
size_t CountHandles(Kind kind);
size_t CountBlocks();  // memory.cpp

// ---- Status and attributes ------------------------------------------------------------------
// What the find records and the attribute queries report of one entry: the entry's own, also
// of a link (see find.cpp).
struct Status {       // filled by StatusFromStatx; `Status{}` where it may not be
  mode_t mode;        // of the entry itself: S_IFLNK for a link
  bool linkToFolder;  // a link whose target is a folder (a dangling link's is not)
  uint64_t size;      // bytes
  uint64_t blocks;    // 512-byte units on disk
  int64_t birthSec;   // creation time, when birthKnown
  uint32_t birthNsec;
  bool birthKnown;
  int64_t mtimeSec, atimeSec;
  uint32_t mtimeNsec, atimeNsec;
  uint64_t inodeAttributes;  // STATX_ATTR_* the file system reported
  uint64_t device;           // of the file system that holds it
};

// What each status asks statx for, and the status made of its answer.
constexpr unsigned kStatusWanted =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BLOCKS | STATX_ATIME | STATX_MTIME | STATX_BTIME;
void StatusFromStatx(const struct statx& sx, Status* out);
bool LinkLeadsToFolder(int dir, const char* name);  // a link's target is a folder

// The status of `name` relative to folder descriptor `dir` (AT_FDCWD for a path), with statx's
// `flags`; answers the errno, 0 on success.
inline int StatxAt(int dir, const char* name, int flags, Status* out) {
  struct statx sx;
  flags |= AT_STATX_SYNC_AS_STAT;
  if (statx(dir, name, flags, kStatusWanted, &sx) != 0) return errno;
  StatusFromStatx(sx, out);
  return 0;
}

// The status of the entry `name` relative to folder descriptor `dir` (AT_FDCWD for a path),
// itself and not its target when it is a link; for a link also whether its target is a folder.
// Answers the errno, 0 on success: one statx, and one more for a link.
inline int StatusAt(int dir, const char* name, Status* out) {
  if (int error = StatxAt(dir, name, AT_SYMLINK_NOFOLLOW, out)) return error;
  out->linkToFolder = S_ISLNK(out->mode) && LinkLeadsToFolder(dir, name);
  return 0;
}

// The same of an open file or folder: one statx.
inline int StatusOf(int fd, Status* out) {
  out->linkToFolder = false;
  return StatxAt(fd, "", AT_EMPTY_PATH, out);
}
// The attribute bits of an entry called `name` with that status, as the find records give them.
DWORD AttributesOf(std::string_view name, const Status& status);
// The reparse tag of an entry Windows would show as a reparse point (a link, and the kinds of
// file Windows knows only as the reparse points of its Linux subsystem), else 0.
DWORD ReparseTagOf(const Status& status);
uint64_t ReportedSize(const Status& status);  // the bytes of a file; 0 for anything else

// ---- Times ----------------------------------------------------------------------------------
FILETIME FileTimeFrom(int64_t seconds, uint32_t nanoseconds);  // Unix time as a FILETIME

}  // namespace qvk::layer
