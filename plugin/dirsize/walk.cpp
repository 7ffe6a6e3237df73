// The folder walk behind DirectorySizeQVK: WalkFolder builds a folder's path and search
// pattern, ScanFolder enumerates the folder through the 8-bit find functions and descends into
// its sub-folders, and YieldIfDue gives the host time at the run's interval.
//
// Sections: the clock and the yield; the failed search; the enumeration; the paths.
#include "plugin/dirsize/walk.h"

#include <string.h>

#include "plugin/frame/checks.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"
#include "plugin/frame/win32_calls.h"
#include "plugin/frame/win32_helpers.h"

namespace qvk {
namespace {

constexpr int kTickShift = 4;  // a tick is 16 ms

// Counts add in 32-bit two's complement, with no overflow test.
void AddOne(int32_t& count) { count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u); }

// ---- The clock and the yield ----------------------------------------------------------------

// Yields to the host when YieldTicks is above 0 and at least that many ticks have passed since
// LastYieldTick. The difference is signed and taken in the clock's own arithmetic: ticks are
// 28 bits wide, so the difference is shifted up to the full 32 bits and back, and the wrap of
// GetTickCount (every 49.7 days) reads as the few ticks it is rather than as a step back.
void YieldIfDue(DirectorySizeData* data) {
  if (data->YieldTicks <= 0) return;
  int32_t now = CurrentTick();
  uint32_t difference = (static_cast<uint32_t>(now) - static_cast<uint32_t>(data->LastYieldTick))
                        << kTickShift;
  int32_t elapsed = static_cast<int32_t>(difference) >> kTickShift;
  if (elapsed < data->YieldTicks) return;
  entry::REALYieldToRB();
  data->LastYieldTick = now;  // the tick read before the yield
}

// ---- The failed search ----------------------------------------------------------------------

// The result code of a search that could not be opened or read on: GetLastError's code, read
// straight after the failure. A failure that left no code still fails the walk, as a missing
// path.
int32_t FailedSearchCode(DWORD code) {
  return static_cast<int32_t>(code != ERROR_SUCCESS ? code : ERROR_PATH_NOT_FOUND);
}

// ---- The enumeration ------------------------------------------------------------------------

// Counts one file into the hidden or the visible figures.
void CountFile(DirectorySizeData* data, const WIN32_FIND_DATAA& found, bool hidden) {
  uint64_t size = JoinHalves(found.nFileSizeHigh, found.nFileSizeLow);
  if (hidden) {
    data->HiddenLogicalDataForkSize += static_cast<double>(size);
    AddOne(data->HiddenFilesCount);
  } else {
    data->VisibleLogicalDataForkSize += static_cast<double>(size);
    AddOne(data->VisibleFilesCount);
  }
}

// Enumerates the folder whose path is `folder` through `pattern`. Answers the GetLastError code
// when the folder cannot be opened or its listing fails before its end, a sub-folder's failing
// code at once, else kWalkComplete, also when Cancel stops it. A sub-folder that is a reparse point
// (a junction or a link to a folder) is counted but not entered: its contents belong to another
// tree, and a link back up the tree would be walked again and again until its path could no longer
// be opened.
int32_t ScanFolder(bool recursive, DirectorySizeData* data, const char* pattern,
                   const char* folder) {
  WIN32_FIND_DATAA found;
  Search search(pattern, &found);
  if (!search.open()) return FailedSearchCode(os.GetLastError());
  YieldIfDue(data);  // once for each folder opened, before its first entry
  do {
    if (data->Cancel) return kWalkComplete;
    bool hidden = (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CountFile(data, found, hidden);
      continue;
    }
    if (IsDotOrDotDot(found.cFileName)) continue;
    AddOne(hidden ? data->HiddenFolderCount : data->VisibleFolderCount);
    if (!recursive || (hidden && data->IgnoreHiddenFolderContent)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // see the contract
    const char* name = found.cAlternateFileName[0] ? found.cAlternateFileName : found.cFileName;
    int32_t code = WalkFolder(recursive, data, folder, name);
    if (code != kWalkComplete) return code;
  } while (search.next(&found));
  // Only ERROR_NO_MORE_FILES is the end of the folder: any other failure ends the walk with its
  // code, as a folder that cannot be opened does, rather than report a part as the whole.
  DWORD code = os.GetLastError();
  return code == ERROR_NO_MORE_FILES || data->Cancel ? kWalkComplete : FailedSearchCode(code);
}

}  // namespace

int32_t CurrentTick() { return static_cast<int32_t>(os.GetTickCount() >> kTickShift); }

// ---- The paths ------------------------------------------------------------------------------

// Answers kWalkNoPathBuffer when either buffer cannot be had. An empty parent path names no
// folder: it answers ERROR_PATH_NOT_FOUND without a search.
//
// Only a backslash counts as the end of the parent's path here, not the slash that
// AppendPathSeparator also takes: a parent that ends in a slash gets a backslash as well, which
// the file functions read as one separator. Taking the slash as well would make every path of
// the walk below such a folder one unit shorter, and so change which trees fit within MAX_PATH.
// The parent's last character counts, not its last byte (LastCharacter): the host's path for
// a folder named 表 ends in the byte 0x5C under code page 932. Below the root the parent is a
// folder path of the walk's own, which ends in the separator the walk put there.
int32_t WalkFolder(bool recursive, DirectorySizeData* data, const char* parentPath,
                   const char* name) {
  size_t parentLength = strlen(parentPath);
  size_t nameLength = strlen(name);
  // The root's path is whole (NativePathOf), the others the walk's own.
  if (NEVER(parentLength == 0)) return static_cast<int32_t>(ERROR_PATH_NOT_FOUND);
  size_t folderBytes = parentLength + 1 + nameLength + 1 + 1;
  GlobalBuffer folderBuffer(folderBytes);
  if (!folderBuffer) return kWalkNoPathBuffer;
  GlobalBuffer patternBuffer(folderBytes + sizeof kAllEntries - 1);
  if (!patternBuffer) return kWalkNoPathBuffer;

  char* folder = folderBuffer.get<char>();
  memcpy(folder, parentPath, parentLength);
  size_t length = parentLength;
  bool ended = nameLength != 0 || LastCharacter(folder, length) == kPathSeparator;
  if (!ended) folder[length++] = kPathSeparator;
  if (nameLength != 0) {
    memcpy(folder + length, name, nameLength);
    length += nameLength;
    folder[length++] = kPathSeparator;
  }
  char* pattern = patternBuffer.get<char>();
  memcpy(pattern, folder, length);
  memcpy(pattern + length, kAllEntries, sizeof kAllEntries);
  return ScanFolder(recursive, data, pattern, folder);
}

}  // namespace qvk
