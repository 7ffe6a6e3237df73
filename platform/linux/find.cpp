// Searches: FindFirstFileW/A, FindNextFileW/A and FindClose.
//
// What may be here: searching one folder for the names that match a pattern, or answering one
// entry by its exact path, and filling the find records. A search opens its folder once, reads
// its entries in batches (getdents64 into a buffer of its own) and takes each entry's status
// relative to the folder's descriptor, one statx an entry (two for a link); the kind of each
// entry is the one getdents64 gave with its name (KeepListedKind). Nothing is taken
// twice: a search of a folder that an open search of this thread has just reported (as a walk
// does) takes its "." from that report and its ".." from that search's own ".", and a search
// of a folder whose parent this thread is searching opens it by name in the parent's
// descriptor. Once a search has been walked into that way, it opens each folder it lists
// and asks its status by the descriptor, which the search of that folder then takes: the
// kernel looks each folder's name up once. Whether a folder can be entered is learned from
// the status of its first entry.
//
// What a search reports, as Windows reports it (and Wine on its Z: drive, where Wine follows
// Windows):
// - Patterns: the last component may hold `*` (any run of characters) and `?` (one
//   character); letters match without regard to case (ASCII); once the name is used up, any
//   `.` and `*` left in the pattern match nothing, so "*.*" and "*." match every name, also
//   one without a dot. A last component without wildcards is an exact path and answers the
//   entry itself; a path ending with a separator answers ERROR_FILE_NOT_FOUND. Names are
//   matched as the layer shows them (paths.cpp), so a listed name, given back exactly, never
//   matches another.
// - "." and ".." come first, for every folder but the root "/", and are never hidden.
// - Attributes: FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_ARCHIVE for anything
//   else (never NORMAL); READONLY when no one may write; HIDDEN for a name that begins with a
//   dot.
// - Symbolic links: a link is its own entry, a reparse point (dwReserved0 holds
//   IO_REPARSE_TAG_SYMLINK) of size 0 with its own times; it is a folder
//   (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) when its target is one, else a
//   file (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT), a dangling link or a loop
//   too. GetFileAttributesA reports the same entry; CreateFile and GetCompressedFileSizeA
//   reach the target, and so does a path through a link to a folder.
// - FIFOs, sockets and devices: reparse points of size 0 tagged as Windows tags those of its
//   Linux subsystem (IO_REPARSE_TAG_LX_FIFO, _LX_CHR, _LX_BLK, _AF_UNIX); CreateFile refuses
//   them with ERROR_CANT_ACCESS_FILE, as Windows does (files.cpp).
// - Times: creation is the birth time where the file system records one, else the last write
//   (which is what Wine always gives); last access and last write as the inode has them.
// - Sizes: 64 bits in two halves, the bytes of a file, 0 for anything else.
//   cAlternateFileName is empty but for a name that the 8-bit record cannot give whole, and
//   one that is another entry's alternate (see Alternate names).
// - Failures of a record: an entry that needs an alternate and can have none (its folder can no
//   longer be read for them) fails the search with that error, as an entry whose status cannot
//   be had does.
// - Failures: ERROR_PATH_NOT_FOUND for a missing folder, ERROR_INVALID_NAME when the folder
//   is a file, ERROR_ACCESS_DENIED for a folder that cannot be read or entered (an exact path
//   too: Windows finds the entry by searching its folder),
//   ERROR_FILE_NOT_FOUND when nothing matches, ERROR_NO_MORE_FILES at the end. An entry whose
//   status cannot be had (the folder lost its search right while it was listed) is no entry
//   of made-up figures: the search fails with that error, and with it again whenever asked on.
// - One moment: the names and kinds a listing gives are those the folder held as it was read,
//   as Windows reads them together; sizes and times are taken just after, and an entry changed
//   in between keeps the kind it was listed with.
// - Walks: a folder a search has just listed is entered, by the search of it, as that folder,
//   relative to the parent's descriptor and never through a link put in its place since (the
//   search of it answers ERROR_PATH_NOT_FOUND then); a link is listed as a link.
//
// Sections: the search; matching; reading entries; filling records; the calls.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

constexpr size_t kBatch = 32 * 1024;  // bytes of directory entries read at once

// One batch buffer kept from a search that ended, for the next search to take: a walk opens a
// folder after another, and would otherwise allocate and fault in a fresh buffer for each.
std::atomic<char*> gSpareBatch{nullptr};

// ---- The search -----------------------------------------------------------------------------
// One entry found. Its name stays valid until the search reads on: it lies in the search's
// batch of entries, in its mask, or is a literal.
struct Found {
  const char* name = "";  // NUL-terminated
  size_t length = 0;      // bytes of name
  Status status;
  int folderFd = -1;   // a folder's, opened as it was listed (see NextInFolder), or -1
  uint64_t inode = 0;  // as the folder lists it; 0 for the dots and an exact search
};

struct Search;
void Unregister(Search& search);  // see Folders already seen

struct Search : Object, std::enable_shared_from_this<Search> {
  std::mutex mutex;          // one call at a time on a search
  int dirFd = -1;            // owned; -1 for an exact search
  std::string folder;        // POSIX path of the folder searched
  std::string mask;          // the pattern's last component as shown; of an exact search, the
                             // entry's name
  std::string shown;         // the name of the entry being matched, as shown
  bool matchAll = false;     // "*" or "*.*": no need to match
  int dots = 2;              // "." (0) and ".." (1) still to offer, 2 when none
  bool dotKnown = false;     // dot holds the status of "."
  bool dotDotKnown = false;  // dotDot holds the status of ".."
  Status dot{}, dotDot{};
  std::string lastFolder;  // the last folder entry reported, for a search of it
  Status lastFolderStatus{};
  int lastFolderFd = -1;  // owned: that folder, opened as it was listed, until a search takes it
  bool descends = false;  // a search of one of its folders was opened: the caller walks
  std::unique_ptr<char[]> batch;  // entries read and not yet offered
  size_t filled = 0, offset = 0;  // bytes in batch, and of them offered
  bool ended = false;             // the folder has no more entries to read
  int endErrno = 0;               // why: 0 at its end, else the error that ended the reading
  DWORD failure = 0;  // an entry whose status could not be had: the search's answer from then on
  // The first entry after the dots, read when the search opened (see Start): `ahead` is true
  // until it is offered; `aheadError` is 0 when there was one, else the error its reading
  // ended with.
  bool ahead = false;
  DWORD aheadError = 0;
  Found aheadEntry;
  // The alternates of the folder's entries, read when an entry first needs one, and read
  // again once for an entry that was not there then; the last folder entry's alternate, for a
  // search of it (see Alternate names).
  std::unique_ptr<AlternateTable> alternates;
  int alternateReads = 0;
  DWORD alternatesError = 0;  // why the last reading of them failed
  std::string lastAlternate;
  // Its place among the open folder searches (see Folders already seen), once registered.
  bool registered = false;
  std::thread::id owner;    // the thread that opened it
  Search* older = nullptr;  // the one registered before it
  Search* newer = nullptr;  // the one registered after it
  ~Search() override {
    Unregister(*this);
    if (dirFd >= 0) close(dirFd);
    if (lastFolderFd >= 0) close(lastFolderFd);
    if (batch) delete[] gSpareBatch.exchange(batch.release());
  }
};

// The head of one entry as getdents64 gives it; the name follows at kNameOffset.
struct DirentHead {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
};
constexpr size_t kNameOffset = offsetof(DirentHead, type) + 1;

// ---- Folders already seen -------------------------------------------------------------------
// The open folder searches of every thread, newest first: a search is linked in once it has
// found its first entry (Register) and unlinks itself as it ends. One lock guards the links.
// Nothing of it belongs to a thread, so nothing has to be undone, or registered, for a thread's
// end: a thread's first search allocates nothing beyond the search.
std::mutex gOpenLock;
Search* gNewestOpen = nullptr;

void Register(Search& search) {
  std::lock_guard<std::mutex> lock(gOpenLock);
  search.owner = std::this_thread::get_id();
  search.older = gNewestOpen;
  if (gNewestOpen) gNewestOpen->newer = &search;
  gNewestOpen = &search;
  search.registered = true;
}

void Unregister(Search& search) {
  if (!search.registered) return;
  std::lock_guard<std::mutex> lock(gOpenLock);
  (search.newer ? search.newer->older : gNewestOpen) = search.older;
  if (search.older) search.older->newer = search.newer;
}

// The open search of this thread, the latest, of the folder that holds `folder`; null when
// there is none.
std::shared_ptr<Search> OpenParent(const std::string& folder) {
  if (folder.size() < 2) return nullptr;  // the root
  size_t slash = folder.rfind('/');
  std::string_view parent(folder.data(), slash == 0 ? 1 : slash);
  std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(gOpenLock);
  for (Search* open = gNewestOpen; open; open = open->older) {
    if (open->owner != self || open->folder != parent) continue;
    // Null when it is ending: its destructor waits for the lock to unlink it.
    if (std::shared_ptr<Search> alive = open->weak_from_this().lock()) return alive;
  }
  return nullptr;
}

// Takes the status of "." and ".." of a new search of `search.folder` from the open search of
// its parent that has just reported it: "." is that report, ".." the parent's own ".". Only
// a folder's report serves: a link's is its own, not its target's. The parent, now known to
// be walked, opens the folders it lists from here on, and hands this one over if it did.
void Inherit(Search& search, Search& parent) {
  std::string_view name = std::string_view(search.folder).substr(search.folder.rfind('/') + 1);
  if (parent.lastFolder != name) return;  // only a folder itself is kept, never a link
  parent.descends = true;
  search.dirFd = std::exchange(parent.lastFolderFd, -1);
  search.dot = parent.lastFolderStatus;
  search.dotKnown = true;
  if (!parent.dotKnown) return;
  search.dotDot = parent.dot;
  search.dotDotKnown = true;
}

// A name of a folder's listing lies in a record of `most` bytes after its head, NUL-padded;
// a file system may hold names of more than 255 bytes (NTFS through FUSE: 255 UTF-16 units).
void Name(Found* found, const char* name, size_t most = SIZE_MAX) {
  found->name = name;
  found->length = strnlen(name, most);
}

// ---- Matching -------------------------------------------------------------------------------
char Fold(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

size_t CharLength(std::string_view s, size_t at) {  // bytes of the UTF-8 character at `at`
  size_t n = 1;
  while (at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Whether `name` matches `mask` (see the header), backtracking to the last `*` only.
bool Matches(std::string_view mask, std::string_view name) {
  size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starM = ++m;
      starN = n;
    } else if (m < mask.size() && mask[m] == '?') {
      ++m;
      n += CharLength(name, n);
    } else if (m < mask.size() && Fold(mask[m]) == Fold(name[n])) {
      ++m;
      ++n;
    } else if (starM != std::string_view::npos) {
      m = starM;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && (mask[m] == '*' || mask[m] == '.')) ++m;
  return m == mask.size();
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// ---- Reading entries ------------------------------------------------------------------------
// The next entry of the search's folder, null at the end (errno set on an error).
const DirentHead* NextEntry(Search& search) {
  while (search.offset >= search.filled) {
    if (search.ended) {
      errno = search.endErrno;
      return nullptr;
    }
    if (!search.batch) {
      char* spare = gSpareBatch.exchange(nullptr);
      search.batch.reset(spare ? spare : new char[kBatch]);
    }
    long n;
    do {
      n = syscall(SYS_getdents64, search.dirFd, search.batch.get(), kBatch);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      search.ended = true;
      search.endErrno = n == 0 ? 0 : errno;
      errno = search.endErrno;
      return nullptr;
    }
    search.filled = static_cast<size_t>(n);
    search.offset = 0;
  }
  auto* entry = reinterpret_cast<const DirentHead*>(search.batch.get() + search.offset);
  search.offset += entry->reclen;
  return entry;
}

// Whether the entry `name` matches the search's pattern, compared as the layer shows it.
bool Wanted(Search& search, const char* name) {
  if (search.matchAll) return true;
  ShownFromName(name, &search.shown);
  return Matches(search.mask, search.shown);
}

// An entry is of the kind getdents64 gave with its name, where the file system gives one (not
// DT_UNKNOWN): its status, taken after, gives its figures but never another kind. An entry
// exchanged for another since (renameat2 with RENAME_EXCHANGE) is still what the folder held
// when it was read, as Windows reads names and kinds together; were it taken from the status,
// a folder and a link exchanged between their two statx calls would both be folders, or both
// links. A link's target is asked for again where the status was of something else (whatever
// now holds the name), and a size is only a file's.
void KeepListedKind(unsigned char type, int dir, const char* name, Status* status) {
  mode_t listed = DTTOIF(type);
  if (type == DT_UNKNOWN || (status->mode & S_IFMT) == listed) return;
  if (!S_ISREG(status->mode)) status->size = 0;
  status->mode = listed | (status->mode & ~S_IFMT);
  status->linkToFolder = S_ISLNK(listed) && LinkLeadsToFolder(dir, name);
}

// The status of the folder entry `name` in folder descriptor `dir`, as StatusAt answers it,
// and the folder itself opened in *fd. A walk that descends into every folder it lists opens
// each anyway: opened first and asked by its descriptor, the kernel looks the name up once,
// not twice. When it cannot be opened (not readable, or no longer a folder), *fd is -1 and the
// status is taken by name.
int OpenFolder(int dir, const char* name, Status* status, int* fd) {
  int opened;
  do opened = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (opened < 0 && errno == EINTR);
  if (opened >= 0 && StatusOf(opened, status) == 0) {
    *fd = opened;
    return 0;
  }
  if (opened >= 0) close(opened);
  return StatusAt(dir, name, status);
}

// The next entry of the folder after the dots that matches, or false at the end (the last
// error set).
bool NextInFolder(Search& search, Found* found) {
  for (;;) {
    const DirentHead* entry = NextEntry(search);
    if (!entry) {
      SetError(errno ? ErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
      return false;
    }
    const char* name = reinterpret_cast<const char*>(entry) + kNameOffset;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (!Wanted(search, name)) continue;
    found->folderFd = -1;
    int error = search.descends && entry->type == DT_DIR
                    ? OpenFolder(search.dirFd, name, &found->status, &found->folderFd)
                    : StatusAt(search.dirFd, name, &found->status);
    if (error == ENOENT) continue;  // gone since
    if (error) {  // there, but its status cannot be had (the folder can no longer be entered)
      search.failure = error == EACCES ? ERROR_ACCESS_DENIED : ErrorFromErrno(error);
      SetError(search.failure);
      return false;
    }
    KeepListedKind(entry->type, search.dirFd, name, &found->status);
    Name(found, name, entry->reclen - kNameOffset);
    found->inode = entry->ino;
    return true;
  }
}

// The next entry of the search that matches, or false at the end (the last error set).
bool Next(Search& search, Found* found) {
  if (search.failure) {  // the same answer every time it is asked
    SetError(search.failure);
    return false;
  }
  while (search.dots < 2) {
    bool dot = search.dots++ == 0;
    const char* name = dot ? "." : "..";
    if (!search.matchAll && !Matches(search.mask, name)) continue;
    bool& known = dot ? search.dotKnown : search.dotDotKnown;
    Status& status = dot ? search.dot : search.dotDot;
    if (!known) {
      if (int error = StatusAt(search.dirFd, name, &status)) {  // as for any other entry
        search.failure = error == EACCES ? ERROR_ACCESS_DENIED : ErrorFromErrno(error);
        SetError(search.failure);
        return false;
      }
      known = true;
    }
    found->status = status;
    Name(found, name);
    return true;
  }
  if (search.dirFd < 0) {
    SetError(ERROR_NO_MORE_FILES);
    return false;
  }
  if (search.ahead) {
    search.ahead = false;
    if (search.aheadError) {
      SetError(search.aheadError);
      return false;
    }
    *found = search.aheadEntry;
  } else if (!NextInFolder(search, found)) {
    return false;
  }
  if (S_ISDIR(found->status.mode)) {
    search.lastFolder.assign(found->name, found->length);
    search.lastFolderStatus = found->status;
    if (search.lastFolderFd >= 0) close(search.lastFolderFd);
    search.lastFolderFd = found->folderFd;
    found->folderFd = -1;
  }
  return true;
}

// ---- Alternate names ------------------------------------------------------------------------
// An entry whose name the 8-bit record cannot give whole is given by an alternate beside it
// (alternates.cpp says how they are made): the 8-bit record gives no name, or its form with
// '?' where the code page lacks a character, and the alternate; the wide record gives the name
// and the alternate. The name of an entry that is another's alternate neither record gives.

// What the records give of an entry's name.
struct Naming {
  bool needs = false;                    // the 8-bit record cannot give it whole
  bool withheld = false;                 // it is another entry's alternate
  char alternate[kAlternateBytes] = "";  // the entry's, or empty
  DWORD error = 0;                       // why it has none, where it needs one
};

// The row of the entry `name` in the search's table of alternates, read when first needed and,
// when `again`, once more for an entry that was not there then; null when it has none, with
// *error set when the folder could not be read.
const AlternateTable::Row* AlternateRow(Search& search, std::string_view name, bool again,
                                        DWORD* error) {
  for (;;) {
    if (search.alternates)
      if (const AlternateTable::Row* row = search.alternates->ByName(name)) return row;
    if (search.alternateReads == (search.alternates && !again ? 1 : 2)) {
      *error = search.alternatesError;
      return nullptr;
    }
    ++search.alternateReads;
    auto table = std::make_unique<AlternateTable>();
    bool read = search.dirFd >= 0 ? table->Read(search.dirFd, ".")
                                  : table->Read(AT_FDCWD, search.folder.c_str());
    search.alternatesError = read ? 0 : ErrorFromErrno(errno);
    if (!read) {
      *error = search.alternatesError;
      return nullptr;
    }
    search.alternates = std::move(table);
  }
}

Naming NamingOf(Search& search, const Found& found) {
  Naming naming;
  std::string_view name(found.name, found.length);
  naming.needs = NeedsAlternate(name);
  if (!naming.needs && !IsAlternateForm(name)) return naming;
  const AlternateTable::Row* row = AlternateRow(search, name, naming.needs, &naming.error);
  if (row) {
    naming.withheld = row->withheld;
    memcpy(naming.alternate, row->form, kAlternateBytes);
    if (!row->form[0]) naming.error = ERROR_FILENAME_EXCED_RANGE;  // ranked past every form
  } else if (naming.needs && found.inode && !naming.error) {       // listed after the folder was
    AlternateForm(found.inode, 0, naming.alternate);               // read: alone of its key then
  } else if (naming.needs && !naming.error) {
    naming.error = ERROR_FILE_NOT_FOUND;  // an exact search's entry, gone since its status
  }
  return naming;
}

// The one entry of the folder `folder` whose alternate is `alternate`, or empty. The walk's
// case first: the open search of that folder of this thread has just given it.
std::string NameOfAlternate(const std::string& folder, std::string_view alternate) {
  std::string child = folder + "/";
  child.append(alternate);
  if (std::shared_ptr<Search> open = OpenParent(child)) {
    std::lock_guard<std::mutex> lock(open->mutex);
    if (open->lastAlternate == alternate) return open->lastFolder;
  }
  AlternateTable table;
  if (!table.Read(AT_FDCWD, folder.c_str())) return {};
  const AlternateTable::Row* row = table.ByForm(alternate);
  return row ? row->name : std::string();
}

}  // namespace

// An alternate reaches its entry, also where an entry has been made under that name since.
void ResolveAlternates(std::string* path) {
  if (path->find('~') == std::string::npos) return;
  std::string& p = *path;
  for (size_t start = 1; start < p.size();) {
    size_t end = std::min(p.find('/', start), p.size());
    std::string_view component(p.data() + start, end - start);
    if (IsAlternateForm(component)) {
      std::string name = NameOfAlternate(start > 1 ? p.substr(0, start - 1) : "/", component);
      if (!name.empty()) {
        p.replace(start, end - start, name);
        end = start + name.size();
      }
    }
    start = end + 1;
  }
}

namespace {

// ---- Filling records ------------------------------------------------------------------------
template <class Record>
void FillCommon(const Found& found, Record* record) {
  const Status& s = found.status;
  record->dwFileAttributes = AttributesOf(std::string_view(found.name, found.length), s);
  record->ftCreationTime = FileTimeFrom(s.birthSec, s.birthNsec);
  record->ftLastAccessTime = FileTimeFrom(s.atimeSec, s.atimeNsec);
  record->ftLastWriteTime = FileTimeFrom(s.mtimeSec, s.mtimeNsec);
  uint64_t size = ReportedSize(s);
  record->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  record->nFileSizeLow = static_cast<DWORD>(size);
  record->dwReserved0 = ReparseTagOf(s);
  record->dwReserved1 = 0;
  record->cAlternateFileName[0] = 0;
}

// The name as the layer shows it, NUL-padded to the end of the field; one that does not fit
// as its alternate alone, one the code page cannot hold whole as its form with '?' beside its
// alternate, as Windows gives them (see Alternate names). Answers 0, or the error when the
// record cannot give the entry: it needs an alternate and has none.
DWORD Fill(Search& search, const Found& found, WIN32_FIND_DATAA* record) {
  FillCommon(found, record);
  std::string_view name(found.name, found.length);
  Naming naming = NamingOf(search, found);
  if (S_ISDIR(found.status.mode)) search.lastAlternate = naming.alternate;
  if (!naming.needs && !naming.withheld) {
    if (AnsiCodePage() == kUtf8CodePage) {
      ShownFromName(name, record->cFileName, MAX_PATH);
    } else {
      std::string form;
      RecordForm(name, &form);
      memset(record->cFileName, 0, sizeof record->cFileName);
      memcpy(record->cFileName, form.data(), form.size());  // shorter than MAX_PATH
    }
    return 0;
  }
  memset(record->cFileName, 0, sizeof record->cFileName);
  std::string form;
  if (naming.needs && AnsiCodePage() != kUtf8CodePage) {
    RecordForm(name, &form);
    if (form.size() < MAX_PATH) memcpy(record->cFileName, form.data(), form.size());
  }
  memcpy(record->cAlternateFileName, naming.alternate, kAlternateBytes);
  return naming.alternate[0] ? 0 : naming.error;
}

DWORD Fill(Search& search, const Found& found, WIN32_FIND_DATAW* record) {
  FillCommon(found, record);
  std::string_view name(found.name, found.length);
  bool whole = Utf16FromName(name, record->cFileName, MAX_PATH);
  Naming naming = NamingOf(search, found);
  if (S_ISDIR(found.status.mode)) search.lastAlternate = naming.alternate;
  if (!naming.needs && !naming.withheld) return 0;
  for (size_t i = 0; i < kAlternateBytes; ++i) record->cAlternateFileName[i] = naming.alternate[i];
  if (whole && !naming.withheld) return 0;
  memset(record->cFileName, 0, sizeof record->cFileName);  // never a cut name
  return naming.alternate[0] ? 0 : naming.error;
}

// ---- The calls ------------------------------------------------------------------------------
// The search for one entry, named without wildcards in `shownPath`: its status, if its folder
// can be read.
std::shared_ptr<Search> StartAtEntry(std::shared_ptr<Search> search, const std::string& shownPath,
                                     Found* found) {
  std::string path = shownPath;
  if (!PathFromShown(&path)) return nullptr;
  // Windows finds the entry by searching its folder, which must be readable for that.
  std::string folder = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  if (faccessat(AT_FDCWD, folder.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) {
    SetError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (int error = StatusAt(AT_FDCWD, path.c_str(), &found->status)) {
    SetError(PathErrorFromErrno(error, path));
    return nullptr;
  }
  search->folder = std::move(folder);  // for its alternate, if it has one
  search->mask = path.substr(path.rfind('/') + 1);
  Name(found, search->mask.c_str());
  return search;
}

// Opens the search's folder into its dirFd; false, with the error set, when it cannot be.
bool OpenSearchedFolder(Search& search) {
  const std::string& dir = search.folder;
  // A folder of a folder being searched (as in a walk) is opened by its name in the parent's
  // descriptor, or was opened already as the parent listed it: the kernel does not walk the
  // whole path again.
  std::shared_ptr<Search> parent = OpenParent(dir);
  if (parent) {
    std::lock_guard<std::mutex> lock(parent->mutex);
    Inherit(search, *parent);
  }
  const char* name = parent ? dir.c_str() + dir.rfind('/') + 1 : dir.c_str();
  // A folder its parent has just listed (search.dotKnown) is entered as the folder it was
  // listed as, never through a link found in its place since: a link is not followed there.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (search.dotKnown ? O_NOFOLLOW : 0);
  int fd = search.dirFd;
  while (fd < 0) {
    fd = openat(parent ? parent->dirFd : AT_FDCWD, name, flags);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd < 0 && search.dotKnown && (errno == ELOOP || errno == ENOTDIR)) {
    SetError(ERROR_PATH_NOT_FOUND);  // the folder listed is no longer there
    return false;
  }
  if (fd < 0) {
    struct stat st;
    bool isFile = errno == ENOTDIR && stat(dir.c_str(), &st) == 0;
    SetError(isFile                                ? ERROR_INVALID_NAME
             : errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                   : ErrorFromErrno(errno));
    return false;
  }
  search.dirFd = fd;
  return true;
}

// A folder that can be read but not entered lists names whose status cannot be had: Windows
// refuses to search it. The status of its first entry after the dots is taken now, which asks
// the kernel that question on the way; only a folder with no such entry asks it alone. False,
// with the error set, when the folder cannot be searched.
bool ReadAhead(Search& search) {
  DWORD lastError = LayerGetLastError();
  search.ahead = true;
  if (!NextInFolder(search, &search.aheadEntry)) {
    search.aheadError = LayerGetLastError();
    if (search.aheadError == ERROR_ACCESS_DENIED) return false;
    if (faccessat(search.dirFd, ".", X_OK, AT_EACCESS) != 0) {
      SetError(ErrorFromErrno(errno));
      return false;
    }
  }
  SetError(lastError);
  return true;
}

// Opens the search for `shownPath` (normalized, its names as shown) and finds its first entry.
std::shared_ptr<Search> Start(const std::string& shownPath, Found* found) {
  auto search = std::make_shared<Search>();
  if (shownPath.back() == '/') {  // the root, or a folder with its separator: no name to find
    SetError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  size_t slash = shownPath.rfind('/');
  search->mask = shownPath.substr(slash + 1);
  if (!HasWildcards(search->mask)) return StartAtEntry(std::move(search), shownPath, found);
  if (HoldsReserved(search->mask, true)) {
    SetError(ERROR_INVALID_NAME);
    return nullptr;
  }
  size_t keep = search->mask.find_last_not_of(". ");  // Windows drops a pattern's last dots
  if (keep != std::string::npos) search->mask.resize(keep + 1);
  search->matchAll = search->mask == "*" || search->mask == "*.*";
  std::string folder = slash == 0 ? "/" : shownPath.substr(0, slash);
  if (!NameFromShown(&folder)) return nullptr;
  ResolveAlternates(&folder);
  search->dots = folder == "/" ? 2 : 0;
  search->folder = std::move(folder);
  if (!OpenSearchedFolder(*search) || !ReadAhead(*search)) return nullptr;
  if (!Next(*search, found)) {
    if (LayerGetLastError() == ERROR_NO_MORE_FILES) SetError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  Register(*search);
  return search;
}

template <class Record>
HANDLE FindFirst(bool havePath, const std::string& path, Record* record) {
  if (!havePath) return INVALID_HANDLE_VALUE;
  Found found;
  auto search = Start(path, &found);
  if (!search) return INVALID_HANDLE_VALUE;
  {
    std::lock_guard<std::mutex> lock(search->mutex);
    if (DWORD error = Fill(*search, found, record)) {  // a name it can give in no form
      SetError(error);
      return INVALID_HANDLE_VALUE;
    }
  }
  HANDLE handle = InsertHandle(Kind::kSearch, search);
  if (!handle) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

template <class Record>
BOOL FindNext(HANDLE handle, Record* record) {
  Used<Search> search(UseHandle(handle, Kind::kSearch));
  if (!search) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(search->mutex);
  Found found;
  if (!Next(*search, &found)) return FALSE;
  if (DWORD error = Fill(*search, found, record)) {  // a name it can give in no form
    search->failure = error;                         // fails the search, as an entry whose
    SetError(error);                                 // status cannot be had does
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// The first entry that matches `pattern` (see the header); INVALID_HANDLE_VALUE and the error
// when there is none or the folder cannot be read.
HANDLE LayerFindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  std::string path;
  bool have = ShownPathFromA(pattern, &path);
  return FindFirst(have, path, found);
}

HANDLE LayerFindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
  std::string path;
  bool have = ShownPathFromW(pattern, &path);
  return FindFirst(have, path, found);
}

// The next entry; FALSE with ERROR_NO_MORE_FILES at the end.
BOOL LayerFindNextFileA(HANDLE search, WIN32_FIND_DATAA* found) { return FindNext(search, found); }

BOOL LayerFindNextFileW(HANDLE search, WIN32_FIND_DATAW* found) { return FindNext(search, found); }

// Ends the search and closes its folder; ERROR_INVALID_HANDLE for anything but a search.
BOOL LayerFindClose(HANDLE search) {
  if (!RemoveHandle(search, Kind::kSearch)) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace qvk::layer
