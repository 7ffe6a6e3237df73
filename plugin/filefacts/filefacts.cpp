// The folderitem file-facts methods: the item's data and total lengths (physical and logical
// alike), its resource lengths (always 0 here), its compressed length, its compressed and
// encrypted flags, and the two fork-deletion methods, which do nothing.
//
// Sections: the path of the item; the workers FileDataLength, CompressedLength and
// HasFileAttribute; the extension methods.
#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"
#include "plugin/frame/win32_calls.h"
#include "plugin/frame/win32_helpers.h"

namespace qvk {
namespace {

// ---- The path of the item ---------------------------------------------------------------

// The text of a path string to hand to the 8-bit file functions; null for no string. A path
// NativePathOf gives is never empty, so it never reaches Windows as "the current folder".
const char* PathText(const OwnedString& path) { return path ? StringText(path.get()) : nullptr; }

// True when the text holds a search wildcard. No file's name holds one, so such a path names
// no file, and a search on it would report some other entry of the folder.
bool HasWildcard(const char* text) {
  for (; *text; ++text)
    if (*text == '*' || *text == '?') return true;
  return false;
}

// ---- Workers ----------------------------------------------------------------------------

// The size of the entry that the item's own path finds; 0 when there is no path or no such
// entry. The search is closed at once.
double FileDataLength(REALfolderItem item) {
  OwnedString path(NativePathOf(item));
  const char* text = PathText(path);
  if (!text || HasWildcard(text)) return 0;
  WIN32_FIND_DATAA found = {};
  if (!Search(text, &found).open()) return 0;  // closed again at once
  return static_cast<double>(JoinHalves(found.nFileSizeHigh, found.nFileSizeLow));
}

// The on-disk size GetCompressedFileSizeA reports; 0 when there is no path or the call failed
// (the all-ones rule, with GetLastError read after every call).
double CompressedLength(REALfolderItem item) {
  OwnedString path(NativePathOf(item));
  const char* text = PathText(path);
  if (!text) return 0;
  DWORD high = 0;
  DWORD low = os.GetCompressedFileSizeA(text, &high);
  DWORD error = os.GetLastError();
  if (!Answered(low, error)) return 0;
  return static_cast<double>(JoinHalves(high, low));
}

// True when the file system marks the item's path with `bit`; false when there is no path or
// the attributes cannot be read.
bool HasFileAttribute(REALfolderItem item, DWORD bit) {
  OwnedString path(NativePathOf(item));
  const char* text = PathText(path);
  if (!text) return false;
  DWORD attributes = os.GetFileAttributesA(text);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & bit) != 0;
}

}  // namespace

// ---- Extension methods ------------------------------------------------------------------
// Physical and logical variants answer the file's logical size alike; the resource fork is
// always empty here, so each total is the data length.

double folderitem_PhysicalFileDataLengthQVK(REALfolderItem item) { return FileDataLength(item); }
double folderitem_LogicalFileDataLengthQVK(REALfolderItem item) { return FileDataLength(item); }
double folderitem_PhysicalFileResLengthQVK(REALfolderItem) { return 0; }
double folderitem_LogicalFileResLengthQVK(REALfolderItem) { return 0; }
double folderitem_PhysicalFileTotalLengthQVK(REALfolderItem item) { return FileDataLength(item); }
double folderitem_LogicalFileTotalLengthQVK(REALfolderItem item) { return FileDataLength(item); }

BooleanResult folderitem_IsCompressedFileQVK(REALfolderItem item) {
  return Answer(HasFileAttribute(item, FILE_ATTRIBUTE_COMPRESSED));
}

BooleanResult folderitem_IsEncryptedFileQVK(REALfolderItem item) {
  return Answer(HasFileAttribute(item, FILE_ATTRIBUTE_ENCRYPTED));
}

double folderitem_CompressedFileLengthQVK(REALfolderItem item) { return CompressedLength(item); }

// No forks to delete on this platform: both leave the file as it is and make no call.
void folderitem_DeleteResourceForkQVK(REALfolderItem) {}
void folderitem_DeleteDataForkQVK(REALfolderItem) {}

}  // namespace qvk
