// FileListQVK: the snapshot of one folder, its per-index queries, and at the bottom its class
// definition and tables.
//
// Sections: the class data and the index rule; file times; records; the two passes over the
// folder (search loops, patterns, the choice of search); Item; the members; the tables.
#include "plugin/filelist/filelist.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"
#include "plugin/frame/win32_calls.h"
#include "plugin/frame/win32_helpers.h"

namespace qvk {
namespace {

constexpr int32_t kSpareRecords = 10;                   // room beyond Capacity in the array
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;  // 100 ns intervals
constexpr int64_t kSeconds1601To1904 = 9561628800;      // 1601-01-01 to 1904-01-01

// ---- The class data and the index rule ------------------------------------------------------

FileListData* DataOf(REALobject instance) {
  return ClassDataOf<FileListData>(instance, gFileListDefinition);
}

// The record at index, or null when the index is outside 0 to Count - 1 or beyond the records
// the array holds (host code may assign Count; after Close there is no array).
const FileListEntry* EntryAt(REALobject instance, int32_t index) {
  const FileListData* data = DataOf(instance);
  if (!data->Entries || index < 0 || index >= data->Count || index >= data->Filled) return nullptr;
  return &data->Entries[index];
}

// Unlocks the held folder and frees the array; each field is cleared before its release.
void ReleaseSnapshot(FileListData* data) {
  REALfolderItem held = data->Folder;
  data->Folder = nullptr;
  if (held) entry::REALUnlockObject(held);
  FileListEntry* entries = data->Entries;
  data->Entries = nullptr;
  data->Filled = 0;
  if (entries) os.GlobalFree(entries);
}

// ---- File times -----------------------------------------------------------------------------

// Whole seconds since 1904-01-01 00:00:00 UTC of a Windows file time, fractions dropped. The
// subtraction is signed: a time before 1904, a zero file time among them, answers a negative
// number of seconds (down to -9561628800 for 1601-01-01).
double FileTimeToSeconds1904(DWORD low, DWORD high) {
  uint64_t units = JoinHalves(high, low);
  int64_t seconds1601 = static_cast<int64_t>(units / kFileTimeUnitsPerSecond);
  return static_cast<double>(seconds1601 - kSeconds1601To1904);
}

// ---- Records ----------------------------------------------------------------------------------

// The next free record, or null once Capacity records are filled.
FileListEntry* TakeEntrySlot(FileListData* data) {
  if (data->Count >= data->Capacity) return nullptr;
  return &data->Entries[data->Count++];
}

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The fields both searches fill alike, from the find data.
template <class FindData>
void FillCommon(FileListEntry* record, const FindData& found) {
  record->Visible = (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) ? 0 : 1;
  if (IsFolder(found.dwFileAttributes)) {
    record->Directory = 1;  // the four lengths stay 0
  } else {
    uint64_t size = JoinHalves(found.nFileSizeHigh, found.nFileSizeLow);
    record->PhysicalDataLength = static_cast<double>(size);
    record->LogicalDataLength = static_cast<double>(size);
  }
  record->ModificationDate = FileTimeToSeconds1904(found.ftLastWriteTime.dwLowDateTime,
                                                   found.ftLastWriteTime.dwHighDateTime);
  record->CreationDate = FileTimeToSeconds1904(found.ftCreationTime.dwLowDateTime,
                                               found.ftCreationTime.dwHighDateTime);
}

// The whole name field is copied; its last unit is kept zero so that the name always ends
// inside the record.
void FillRecord(FileListEntry* record, const WIN32_FIND_DATAW& found) {
  FillCommon(record, found);
  memcpy(record->WideName, found.cFileName, sizeof record->WideName);
  record->WideName[MAX_PATH - 1] = 0;
  record->IsWide = 1;
}

void FillRecord(FileListEntry* record, const WIN32_FIND_DATAA& found) {
  FillCommon(record, found);
  memcpy(record->NarrowName, found.cFileName, sizeof record->NarrowName);
  record->NarrowName[MAX_PATH - 1] = 0;
}

// ---- The two passes -------------------------------------------------------------------------

// What one pass does with each entry: the count pass adds to *capacity, the fill pass fills
// the records of data.
struct Pass {
  int32_t* capacity;   // count pass: the Capacity to add to; null in the fill pass
  FileListData* data;  // fill pass: the snapshot to fill; null in the count pass
};

template <class FindData>
void TakeEntry(const Pass& pass, const FindData& found) {
  if (IsFolder(found.dwFileAttributes) && IsDotOrDotDot(found.cFileName)) return;
  if (pass.capacity) {
    // Capacity + 10 fits: the count stays at the bound in a folder of 2^31 - 11 entries, which
    // no test can make or read in its time (each is one FindNextFile).
    *pass.capacity += static_cast<int32_t>(*pass.capacity < INT32_MAX - kSpareRecords);
    return;
  }
  FileListEntry* record = TakeEntrySlot(pass.data);
  if (record) FillRecord(record, found);  // else the surplus entry is dropped
}

// How one search went: it did not start (the other search may), it read the whole folder, or
// it failed before the folder's end, which leaves a part of the folder that is no listing of it.
enum class Listing { kNotStarted, kWhole, kBroken };

// One search loop over pattern. Only ERROR_NO_MORE_FILES is the end of the folder: a FindNext
// that answers false with any other code (the folder's permissions changed while it was read)
// breaks the listing.
template <class Char, class FindData>
Listing SearchLoop(const Pass& pass, const Char* pattern) {
  FindData found;
  memset(&found, 0, sizeof found);
  Search search(pattern, &found);
  if (!search.open()) return Listing::kNotStarted;
  do TakeEntry(pass, found);
  while (search.next(&found));
  return os.GetLastError() == ERROR_NO_MORE_FILES ? Listing::kWhole : Listing::kBroken;
}

// Builds "folder\*.*" from `units` characters of folder (no separator is doubled) in a
// zero-filled buffer and runs the loop. Not started when the folder is empty (it names no
// folder), when the buffer cannot be had, or when the search does not start.
template <class Char, class FindData>
Listing SearchFolder(const Pass& pass, const void* folder, size_t units) {
  if (NEVER(units == 0)) return Listing::kNotStarted;  // a whole path has a unit at least
  size_t patternUnits = units + 1 + (sizeof kAllEntries - 1) + 1;
  GlobalBuffer buffer(patternUnits * sizeof(Char));
  if (!buffer) return Listing::kNotStarted;
  Char* pattern = buffer.get<Char>();
  memcpy(pattern, folder, units * sizeof(Char));
  size_t length = AppendPathSeparator(pattern, units);
  for (const char* c = kAllEntries; *c; ++c) pattern[length++] = static_cast<Char>(*c);
  return SearchLoop<Char, FindData>(pass, pattern);
}

// Bytes of a whole path's text (IsWholePath).
size_t TextLength(REALstring path) { return static_cast<size_t>(StringLength(path)); }

// UTF-16 units of a whole UTF-16 path (IsWholeWidePath).
size_t WideTextLength(REALstring wide) { return static_cast<size_t>(StringLength(wide)) / 2; }

// One pass over the folder whose path FolderItemPath gave: the UTF-16 search first, the 8-bit
// search when that one cannot be made or does not start (not when it started and broke: the
// folder itself failed). Answers whether a search read the whole folder. No path for the
// folder: the pass does nothing; no whole form for a search: that search is not made.
bool RunPass(const Pass& pass, REALstring path) {
  if (!path) return false;
  OwnedString wide(WidePath(path));
  Listing listing = Listing::kNotStarted;
  if (wide)
    listing = SearchFolder<WCHAR, WIN32_FIND_DATAW>(pass, StringText(wide.get()),
                                                    WideTextLength(wide.get()));
  if (listing != Listing::kNotStarted) return listing == Listing::kWhole;
  OwnedString narrow(NarrowPath(path));
  return narrow && SearchFolder<char, WIN32_FIND_DATAA>(
                       pass, StringText(narrow.get()), TextLength(narrow.get())) == Listing::kWhole;
}

// A count of a part of the folder sizes no snapshot: Capacity 0 unless the whole folder was
// counted, so that the fill pass records nothing.
void CountFolderEntries(int32_t* capacity, REALstring path) {
  if (!RunPass({capacity, nullptr}, path)) *capacity = 0;
}

// A fill pass that read only a part of the folder leaves no record: Count 0, as for a folder
// that cannot be read.
void FillFolderEntries(FileListData* data, REALstring path) {
  if (!RunPass({nullptr, data}, path)) data->Count = 0;
  data->Filled = data->Count;
}

// The zero-filled entry array for Capacity records and the spare ones; null when it cannot be
// had, or when that many bytes cannot be counted in a SIZE_T: never in a 64-bit build, where
// the comparison is always false; in a 32-bit one, a folder of some 3.9 million entries.
FileListEntry* NewEntryArray(int32_t capacity) {
  uint64_t bytes = (static_cast<uint64_t>(capacity) + kSpareRecords) * sizeof(FileListEntry);
  if (bytes > static_cast<uint64_t>(static_cast<SIZE_T>(-1))) return nullptr;
  return static_cast<FileListEntry*>(os.GlobalAlloc(GMEM_ZEROINIT, static_cast<SIZE_T>(bytes)));
}

// ---- Item -----------------------------------------------------------------------------------

// Units of a zero-terminated name held in a record field of MAX_PATH units.
template <class Char>
size_t NameLength(const Char* name) {
  size_t length = 0;
  while (ALWAYS(length < MAX_PATH) && name[length] != 0) ++length;  // FillRecord ends each
  return length;
}

// Joins folder (units of it), a backslash unless folder already ends in a separator, and name,
// with a terminator, in the zero-filled buffer, which has room for all of them.
template <class Char>
void ComposePath(Char* buffer, const void* folder, size_t units, const Char* name) {
  memcpy(buffer, folder, units * sizeof(Char));
  size_t length = AppendPathSeparator(buffer, units);
  memcpy(buffer + length, name, NameLength(name) * sizeof(Char));
}

// A folder item from a wide record: the folder's path as UTF-16, the name, and the host's
// GetFolderItem. Nil when the path has no whole UTF-16 form, when no buffer or host string can
// be had, or when the host gives no folder item.
REALfolderItem WideItem(REALstring path, const FileListEntry& record) {
  OwnedString wide(WidePath(path));
  if (!wide) return nullptr;
  size_t units = WideTextLength(wide.get());
  GlobalBuffer buffer((units + 1 + NameLength(record.WideName) + 1) * sizeof(WCHAR));
  if (!buffer) return nullptr;
  ComposePath(buffer.get<WCHAR>(), StringText(wide.get()), units, record.WideName);
  OwnedString composed(HostStringFromUtf16(buffer.get<WCHAR>()));
  if (!composed) return nullptr;
  return FolderItemFromUnicodePath(composed.get());
}

// A folder item from a narrow record: the folder's path in the system encoding, in which the
// name came, the name, and FolderItemFromPath. Nil when the path has no whole 8-bit form, when
// no buffer can be had, or when the host gives no folder item.
REALfolderItem NarrowItem(REALstring path, const FileListEntry& record) {
  OwnedString narrow(NarrowPath(path));
  if (!narrow) return nullptr;
  size_t length = TextLength(narrow.get());
  GlobalBuffer buffer(length + 1 + NameLength(record.NarrowName) + 1);
  if (!buffer) return nullptr;
  ComposePath(buffer.get<char>(), StringText(narrow.get()), length, record.NarrowName);
  return entry::FolderItemFromPath(buffer.get<char>());
}

// ---- The members ----------------------------------------------------------------------------
// Every per-index member answers nil, false or 0 for an index outside the records (EntryAt).

REALmemoryBlock FileListQVK_FSSpec(REALobject, int32_t) { return nullptr; }
REALmemoryBlock FileListQVK_FSRef(REALobject, int32_t) { return nullptr; }
REALmemoryBlock FileListQVK_HFSUniStr255(REALobject, int32_t) { return nullptr; }
REALstring FileListQVK_Creator(REALobject, int32_t) { return nullptr; }
REALstring FileListQVK_Type(REALobject, int32_t) { return nullptr; }

// UTF-8 from a wide record (UTF-16 on a host before 5.0), the bytes marked Windows-1252 from a
// narrow one; nil when the host gives no string.
REALstring FileListQVK_Name(REALobject instance, int32_t index) {
  const FileListEntry* record = EntryAt(instance, index);
  if (!record) return nullptr;
  if (record->IsWide) return HostStringFromUtf16(record->WideName);
  return BuildHostString(record->NarrowName, static_cast<int32_t>(NameLength(record->NarrowName)),
                         EncodingWindowsLatin1);
}

REALstring FileListQVK_DisplayName(REALobject instance, int32_t index) {
  return FileListQVK_Name(instance, index);
}

BooleanResult FileListQVK_Visible(REALobject instance, int32_t index) {
  const FileListEntry* record = EntryAt(instance, index);
  return Answer(record && record->Visible != 0);
}

BooleanResult FileListQVK_Directory(REALobject instance, int32_t index) {
  const FileListEntry* record = EntryAt(instance, index);
  return Answer(record && record->Directory != 0);
}

// One of the record's lengths or dates.
template <double FileListEntry::*figure>
double FileListQVK_Figure(REALobject instance, int32_t index) {
  const FileListEntry* record = EntryAt(instance, index);
  return record ? record->*figure : 0;
}

// A folder item for the entry, composed with the folder Folder holds now. Nil when Folder is
// nil or the host gives no whole path for it (FolderItemPath), and as WideItem and NarrowItem
// say.
REALfolderItem FileListQVK_Item(REALobject instance, int32_t index) {
  const FileListEntry* record = EntryAt(instance, index);
  REALfolderItem folder = DataOf(instance)->Folder;
  if (!record || !folder) return nullptr;
  OwnedString path(FolderItemPath(folder));
  if (!path) return nullptr;
  return record->IsWide ? WideItem(path.get(), *record) : NarrowItem(path.get(), *record);
}

// Also the destructor. Releases the folder and the array; Count reads 0 afterwards. A second
// call finds nothing to release.
void FileListQVK_Close(REALobject instance) {
  FileListData* data = DataOf(instance);
  ReleaseSnapshot(data);
  data->Capacity = 0;
  data->Count = 0;
}

// Takes a new snapshot of folder (nil included), releasing the one held. The argument is
// locked before the held folder is unlocked, so that constructing again with the folder the
// object holds never drops it. No array: Count 0.
void FileListQVK_ConstructWithFolder(REALobject instance, REALfolderItem folder) {
  FileListData* data = DataOf(instance);
  if (folder) entry::REALLockObject(folder);
  ReleaseSnapshot(data);
  data->Folder = folder;
  data->Capacity = 0;
  data->Count = 0;
  OwnedString path(FolderItemPath(folder));  // one answer for both passes
  CountFolderEntries(&data->Capacity, path.get());
  data->Entries = NewEntryArray(data->Capacity);
  if (!data->Entries) return;
  FillFolderEntries(data, path.get());
}

void FileListQVK_Construct(REALobject) {}

// ---- Tables ----

PropertyDefinition gFileListProperties[] = {
    QVK_DIRECT_PROPERTY("Folder", "Folderitem", FileListData, Folder),
    QVK_DIRECT_PROPERTY("Count", "Integer", FileListData, Count),
};

// A method that answers the record's field of that name (FileListQVK_Figure).
#define QVK_FIGURE(field, declaration) \
  QVK_METHOD(FileListQVK_Figure<&FileListEntry::field>, declaration)

MethodDefinition gFileListMethods[] = {
    QVK_METHOD(FileListQVK_FSSpec, "FSSpec(index as integer) as memoryblock"),
    QVK_METHOD(FileListQVK_FSRef, "FSRef(index as integer) as memoryblock"),
    QVK_METHOD(FileListQVK_HFSUniStr255, "HFSUniStr255(index as integer) as memoryblock"),
    QVK_METHOD(FileListQVK_Creator, "Creator(index as integer) as string"),
    QVK_METHOD(FileListQVK_Type, "Type(index as integer) as string"),
    QVK_METHOD(FileListQVK_Name, "Name(index as integer) as string"),
    QVK_METHOD(FileListQVK_DisplayName, "DisplayName(index as integer) as string"),
    QVK_METHOD(FileListQVK_Visible, "Visible(index as integer) as boolean"),
    QVK_METHOD(FileListQVK_Directory, "Directory(index as integer) as boolean"),
    QVK_METHOD(FileListQVK_Item, "Item(index as integer) as folderitem"),
    QVK_FIGURE(PhysicalDataLength, "PhysicalDataLength(index as integer) as double"),
    QVK_FIGURE(LogicalDataLength, "LogicalDataLength(index as integer) as double"),
    QVK_FIGURE(PhysicalResourceLength, "PhysicalResourceLength(index as integer) as double"),
    QVK_FIGURE(LogicalResourceLength, "LogicalResourceLength(index as integer) as double"),
    QVK_METHOD(FileListQVK_Close, "Close"),
    QVK_METHOD(FileListQVK_ConstructWithFolder, "FileListQVK(folder as folderitem)"),
    QVK_METHOD(FileListQVK_Construct, "FileListQVK"),
    QVK_FIGURE(CreationDate, "CreationDate(index as integer) as double"),
    QVK_FIGURE(ModificationDate, "ModificationDate(index as integer) as double"),
};

#undef QVK_FIGURE

}  // namespace

ClassDefinition gFileListDefinition =
    QVK_CLASS("FileListQVK", nullptr, sizeof(FileListData), nullptr, QVK_FN(FileListQVK_Close),
              gFileListProperties, QVK_COUNT(gFileListProperties), gFileListMethods,
              QVK_COUNT(gFileListMethods));

}  // namespace qvk
