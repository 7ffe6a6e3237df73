// Rules for Windows's answers that several subsystems share, each in one place: the join and
// split of a 64-bit count and its 32-bit halves, the all-ones rule, and the scoped owner of a
// directory search with the dot entries it reports.
//
// Everything here is inline and makes no call beyond the system call it names.
#pragma once

#include <stdint.h>

#include "platform/win32.h"
#include "plugin/frame/checks.h"
#include "plugin/frame/win32_calls.h"

namespace qvk {

// ---- 64-bit counts and their halves -----------------------------------------------------------

// The two 32-bit halves of a signed 64-bit count, as SetFilePointer takes them.
struct Halves {
  LONG low;   // bits 0 to 31
  LONG high;  // bits 32 to 63
};

// The count high x 2^32 + low from the halves Windows gives (a size, a position, a file time).
// It is unsigned; a caller that takes it as signed says so.
inline uint64_t JoinHalves(DWORD high, DWORD low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

inline Halves SplitHalves(int64_t count) {
  uint64_t bits = static_cast<uint64_t>(count);
  return {static_cast<LONG>(static_cast<uint32_t>(bits)),
          static_cast<LONG>(static_cast<uint32_t>(bits >> 32))};
}

// ---- The all-ones rule ------------------------------------------------------------------------
// GetFileSize, SetFilePointer and GetCompressedFileSizeA answer the low half of a count, and an
// answer with all 32 bits set is a failure only when GetLastError, read straight after the call,
// reports a code; otherwise it is a valid low half (a size or position of 2^32 - 1, say).

constexpr DWORD kAllOnes = 0xFFFFFFFFu;  // INVALID_FILE_SIZE, INVALID_SET_FILE_POINTER

// True when `low` is a valid low half, given the code GetLastError gave after the call.
inline bool Answered(DWORD low, DWORD error) { return low != kAllOnes || error == ERROR_SUCCESS; }

// The same, with GetLastError asked only for an answer with all bits set.
inline bool Answered(DWORD low) { return low != kAllOnes || Answered(low, os.GetLastError()); }

// ---- The scoped search ------------------------------------------------------------------------
// Whether a name a search reports is the folder's "." or "..", in the 8-bit or the wide records.
template <class Char>
inline bool IsDotOrDotDot(const Char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// One search opened with FindFirstFileW or FindFirstFileA, closed with FindClose on every way out.
// A search that did not start (a null handle or INVALID_HANDLE_VALUE) is not open, and nothing
// closes it.
class Search {
 public:
  Search(const WCHAR* pattern, WIN32_FIND_DATAW* found)
      : handle_(os.FindFirstFileW(pattern, found)) {}
  Search(const char* pattern, WIN32_FIND_DATAA* found)
      : handle_(os.FindFirstFileA(pattern, found)) {}
  ~Search() {
    if (open()) os.FindClose(handle_);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  bool open() const {
    // FindFirstFile fails with INVALID_HANDLE_VALUE, never with null.
    if (NEVER(handle_ == nullptr)) return false;
    return handle_ != INVALID_HANDLE_VALUE;
  }
  bool next(WIN32_FIND_DATAW* found) { return os.FindNextFileW(handle_, found) != 0; }
  bool next(WIN32_FIND_DATAA* found) { return os.FindNextFileA(handle_, found) != 0; }

 private:
  HANDLE handle_;
};

}  // namespace qvk
