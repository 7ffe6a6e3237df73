// File handles: CreateFileW/A, ReadFile, WriteFile, SetFilePointer, GetFileSize, SetEndOfFile
// and CloseHandle.
//
// What may be here: opening files, the share modes among the handles of every process, and
// the calls on an open handle. A handle owns one descriptor; its file pointer is the
// descriptor's offset. Paths are the business of paths.cpp, errno of errors.cpp.
//
// What opening answers, as Windows answers it:
// - Opening never waits: every open is made without blocking, so that a FIFO without a
//   writer, or a device that waits for a line, cannot hang it. What is neither a file nor a
//   folder (a FIFO, a socket, a device: /dev/zero and /dev/null too) is what Windows shows as
//   a reparse point of its Linux subsystem, and refuses as it does, with ERROR_CANT_ACCESS_FILE;
//   nothing is read from or written to it. A folder is refused with ERROR_ACCESS_DENIED (it
//   opens only with backup semantics, which we lack).
// - A file no one may write (FILE_ATTRIBUTE_READONLY) is refused for GENERIC_WRITE, and for a
//   disposition that empties it, with ERROR_ACCESS_DENIED, whoever asks, root included.
// - Share modes hold across processes (see the section).
//
// Sections: the open file; share modes; opening; transfer; the file pointer and size; closing.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

// ---- The open file --------------------------------------------------------------------------
struct OpenFile : Object {
  int fd = -1;       // owned
  DWORD access = 0;  // GENERIC_READ and / or GENERIC_WRITE
  DWORD share = 0;   // FILE_SHARE_* granted to later opens
  dev_t device = 0;  // the file's identity, for share modes
  ino_t inode = 0;
  ~OpenFile() override {
    if (fd >= 0) close(fd);
  }
};

// The open file of a handle, for the length of a call; ERROR_INVALID_HANDLE when there is none.
Used<OpenFile> FileOf(HANDLE handle) {
  Used<OpenFile> file(UseHandle(handle, Kind::kFile));
  if (!file) SetError(ERROR_INVALID_HANDLE);
  return file;
}

// ---- Share modes ----------------------------------------------------------------------------
// Windows weighs a new open against every open of the file in every process: each side's
// reading and writing must be shared by the other. An open that takes neither reads nor
// writes the data conflicts with none, and is not recorded.
//
// Within this process the uses below record the opens, exactly. Across processes the opens of
// one user meet in one record file (see the record), on which open-file-description locks
// (F_OFD_*) stand for them, never on the file: other programs' whole-file locks (lockf, fcntl
// with l_len 0, flock) neither meet ours nor are stopped by them, as on Windows, where
// byte-range locks and share modes stand apart. A file has a slot of the record, five bytes
// found from its device and inode; four stand for: the open reads; does not share writing;
// does not share reading; writes (in that order, so that the common opens' bytes and the bytes
// in their way are runs), and the fifth is the file's gate. This process holds its opens'
// bytes as read locks on its one descriptor of the record, so that any number of opens in any
// number of processes may stand for the same thing; a descriptor's own locks never stand in its
// way, and the uses settle this process's opens among themselves.
//
// An open takes the bytes it stands for, then asks whether another process holds a byte in its
// way (F_OFD_GETLK for a write lock, which any other lock on that byte stops): of two opens that
// race, each takes before it asks, so at least one sees the other. One that sees another gives
// its bytes back and tries once more behind the gate (a write lock, so one open at a time): it
// takes, asks, and is refused if another still stands in its way. Of two that saw each other,
// the first behind the gate finds the other gone and is granted, the second finds the first:
// exactly one is. The gate is waited for a bounded time, then the open is a sharing violation.
// Two files whose slots meet (one chance in 2^58 for a pair) meet as one file: an open may be
// refused that Windows would grant, never the other way.
//
// An open is never granted unprotected: where the record cannot be had or held (another has
// its place, no descriptor is left, the file system keeps no locks) the open is refused.
struct Use {
  DWORD access, share;
};
std::mutex gShareMutex;
std::map<std::pair<dev_t, ino_t>, std::vector<Use>> gUses;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

bool Compatible(DWORD access, DWORD share, const Use& other) {
  if ((access & GENERIC_READ) && !(other.share & FILE_SHARE_READ)) return false;
  if ((access & GENERIC_WRITE) && !(other.share & FILE_SHARE_WRITE)) return false;
  if ((other.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
  if ((other.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  return true;
}

// The bytes of a slot; bit i of a set stands for byte i.
constexpr unsigned kReads = 1, kDeniesWrite = 2, kDeniesRead = 4, kWrites = 8, kGate = 16;
constexpr unsigned kByteCount = 4;  // of the bits; the gate is the fifth
constexpr off_t kSlotBytes = 8;     // a slot's place in the record
constexpr uint64_t kSlots = 1ull << 58;

unsigned BytesStoodFor(DWORD access, DWORD share) {
  return (access & GENERIC_READ ? kReads : 0u) | (access & GENERIC_WRITE ? kWrites : 0u) |
         (share & FILE_SHARE_READ ? 0u : kDeniesRead) |
         (share & FILE_SHARE_WRITE ? 0u : kDeniesWrite);
}

unsigned BytesInTheWay(DWORD access, DWORD share) {
  return (access & GENERIC_READ ? kDeniesRead : 0u) | (access & GENERIC_WRITE ? kDeniesWrite : 0u) |
         (share & FILE_SHARE_READ ? 0u : kReads) | (share & FILE_SHARE_WRITE ? 0u : kWrites);
}

unsigned BytesOf(const std::vector<Use>& uses) {
  unsigned set = 0;
  for (const Use& use : uses) set |= BytesStoodFor(use.access, use.share);
  return set;
}

// The first byte of the file's slot (a 64-bit mix of its device and inode).
off_t SlotOf(dev_t device, ino_t inode) {
  uint64_t x = static_cast<uint64_t>(device) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(inode);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<off_t>((x % kSlots) * kSlotBytes);
}

// Runs `command` (F_OFD_SETLK or F_OFD_GETLK) with a lock of `type` on each run of bytes in
// `set` of the slot at `slot`; answers the errno of the first failure, or 0. A GETLK that finds
// a lock in the way answers EAGAIN.
int LockRuns(int fd, int command, short type, off_t slot, unsigned set) {
  for (unsigned i = 0; i <= kByteCount;) {
    if (!(set & (1u << i))) {
      ++i;
      continue;
    }
    unsigned end = i;
    while (end <= kByteCount && (set & (1u << end))) ++end;
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = slot + i;
    lock.l_len = end - i;
    int rc;
    do rc = fcntl(fd, command, &lock);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno == EACCES ? EAGAIN : errno;
    if (command == F_OFD_GETLK && lock.l_type != F_UNLCK) return EAGAIN;
    i = end;
  }
  return 0;
}

// ---- The record -----------------------------------------------------------------------------
// The user's record file is found from the user's identity alone, never from the environment,
// in a folder no other user can write: ".qvk-share-modes" in the home folder the user database
// gives for this effective user, where that is a folder of the user's that only the user may
// write and that keeps locks; else "record" in "/tmp/qvk-share-modes-<uid>", a folder of the
// user's made with mode 0700. Where another has taken that name (a folder, link or file not the
// user's own, or open to others) there is no record, and every open that reads or writes is
// refused (ERROR_ACCESS_DENIED): an open is refused rather than granted unprotected. The record
// must be a file of the user's that no one else may open; a link, a folder or another's file in
// its place is no record. Each process opens it once (a forked child again, see the fork); an
// open that finds its name gone from it (removed, replaced) opens the one named now and takes
// this process's bytes there again. A test puts the record in a folder of its own instead
// (QvkPlaceShareRecord), so that it writes nothing outside its own folders: the product never
// does, and nothing in the environment moves the record.
struct Record {
  int fd = -1;           // owned
  bool forked = false;   // this is a forked child: fd is the parent's (see the fork)
  bool migrate = false;  // the bytes of the uses are to be taken again on the next record
  bool moved = false;    // a test has placed the record elsewhere since fd was opened
};
Record gRecord;            // under gShareMutex
char gPlacedFolder[4096];  // under gShareMutex: a test's folder for the record; empty: none
bool gPlacedTooLong;       // under gShareMutex: the test's folder did not fit, so there is none
void WatchForks();         // see the fork

// The folder of the home that the user database gives this user, if only the user may write
// it; -1 when there is none such.
int HomeFolder(uid_t user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry, *found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/')
    return -1;
  int fd = open(found->pw_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == user && !(st.st_mode & 022)) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Opens the record `name` in `folder`; -1 with errno set when it cannot be had (EACCES for
// something not the user's own in its place).
int OpenRecordIn(int folder, const char* name, uid_t user) {
  int fd;
  do fd = openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == ELOOP || errno == EISDIR || errno == ENXIO ? (errno = EACCES, -1) : -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user || (st.st_mode & 077)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Opens the record in the folder a test placed it in; -1 with errno set when there is none.
int OpenPlacedRecord(uid_t user) {
  if (gPlacedTooLong) return errno = ENAMETOOLONG, -1;
  int folder = open(gPlacedFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  char name[32];
  snprintf(name, sizeof name, "record-%u", static_cast<unsigned>(user));
  int fd = OpenRecordIn(folder, name, user);
  int error = errno;
  close(folder);
  errno = error;
  return fd;
}

// Opens this user's record (see the record); -1 with errno set when there is none.
int OpenRecord() {
  uid_t user = geteuid();
  if (gPlacedFolder[0] || gPlacedTooLong) return OpenPlacedRecord(user);
  int home = HomeFolder(user);
  if (home >= 0) {
    int fd = OpenRecordIn(home, ".qvk-share-modes", user);
    int error = errno;
    close(home);
    if (fd >= 0) {
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_len = 1;
      if (fcntl(fd, F_OFD_GETLK, &probe) == 0) return fd;
      close(fd);  // a file system without locks: the place below
    } else if (error != EROFS && error != ENOSPC && error != EDQUOT) {
      errno = error;
      return -1;
    }
  }
  char path[64];
  snprintf(path, sizeof path, "/tmp/qvk-share-modes-%u", static_cast<unsigned>(user));
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
  int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (folder < 0 || fstat(folder, &st) != 0 || st.st_uid != user || (st.st_mode & 077)) {
    int error = folder < 0 && errno != ELOOP && errno != ENOTDIR ? errno : EACCES;
    if (folder >= 0) close(folder);
    errno = error;
    return -1;
  }
  int fd = OpenRecordIn(folder, "record", user);
  int error = errno;
  close(folder);
  errno = error;
  return fd;
}

// The code for a record that cannot be had or held, from its errno.
DWORD RecordError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOLCK:
      return kErrorSharingBufferExceeded;
    case EAGAIN:
      return ERROR_SHARING_VIOLATION;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// The descriptor of this process's record, opened (again) where it must be; -1 with the last
// error set when there is none. Called under gShareMutex.
int RecordHeld() {
  WatchForks();
  if (gRecord.forked) {  // the parent's description: its locks are not ours to change
    if (gRecord.fd >= 0) close(gRecord.fd);
    gRecord = Record{};
    gRecord.migrate = true;
  }
  struct stat st;
  if (gRecord.fd >= 0 && !gRecord.moved && fstat(gRecord.fd, &st) == 0 && st.st_nlink > 0)
    return gRecord.fd;
  // None yet, or removed or replaced since: the one named now, which takes the bytes of the
  // opens this process holds before the one they stood on is let go.
  int fd = OpenRecord();
  if (fd < 0) {
    SetError(RecordError(errno));
    return -1;
  }
  if (gRecord.fd >= 0 || gRecord.migrate)
    for (const auto& [key, uses] : gUses)
      if (int error =
              LockRuns(fd, F_OFD_SETLK, F_RDLCK, SlotOf(key.first, key.second), BytesOf(uses))) {
        close(fd);
        SetError(RecordError(error));
        return -1;
      }
  if (gRecord.fd >= 0) close(gRecord.fd);
  gRecord.fd = fd;
  gRecord.migrate = false;
  gRecord.moved = false;
  return fd;
}

// ---- Claiming -------------------------------------------------------------------------------
// Takes `take` of the slot and asks whether another process holds a byte of `way`: 0 when none
// does (the bytes then held), EAGAIN when one does or the gate could not be had in time (the
// bytes given back), or another errno.
int TakeAndAsk(int record, off_t slot, unsigned take, unsigned way) {
  int error = take ? LockRuns(record, F_OFD_SETLK, F_RDLCK, slot, take) : 0;
  if (error == 0) error = LockRuns(record, F_OFD_GETLK, F_WRLCK, slot, way);
  if (error != 0 && take) LockRuns(record, F_OFD_SETLK, F_UNLCK, slot, take);
  return error;
}

int TakeBehindTheGate(int record, off_t slot, unsigned take, unsigned way) {
  struct timespec pause = {0, 20000};  // doubling up to a millisecond
  for (int waited = 0;; ++waited) {
    int error = LockRuns(record, F_OFD_SETLK, F_WRLCK, slot, kGate);
    if (error == 0) break;
    if (error != EAGAIN || waited == 2000) return error;  // some two seconds
    nanosleep(&pause, nullptr);
    if (pause.tv_nsec < 1000000) pause.tv_nsec *= 2;
  }
  int error = TakeAndAsk(record, slot, take, way);
  LockRuns(record, F_OFD_SETLK, F_UNLCK, slot, kGate);
  return error;
}

// Records the open's use, or answers false, with the last error set, when it conflicts with an
// open of this process or of another, or the record cannot be had.
bool Claim(OpenFile& file) {
  std::lock_guard<std::mutex> lock(gShareMutex);
  int record = RecordHeld();
  if (record < 0) return false;
  auto& uses = gUses[{file.device, file.inode}];
  for (const Use& other : uses)
    if (!Compatible(file.access, file.share, other)) {
      SetError(ERROR_SHARING_VIOLATION);
      return false;
    }
  uses.reserve(uses.size() + 1);  // nothing to fail once the bytes are taken
  off_t slot = SlotOf(file.device, file.inode);
  unsigned take = BytesStoodFor(file.access, file.share) & ~BytesOf(uses);
  unsigned way = BytesInTheWay(file.access, file.share);
  int error = TakeAndAsk(record, slot, take, way);
  if (error == EAGAIN) error = TakeBehindTheGate(record, slot, take, way);
  if (error == 0) {
    uses.push_back(Use{file.access, file.share});
    return true;
  }
  if (uses.empty()) gUses.erase({file.device, file.inode});
  SetError(RecordError(error));
  return false;
}

void Release(OpenFile& file) {
  if (!(file.access & kReadWrite)) return;  // never claimed
  std::lock_guard<std::mutex> lock(gShareMutex);
  auto it = gUses.find({file.device, file.inode});
  if (it == gUses.end()) return;
  auto& uses = it->second;
  unsigned before = BytesOf(uses);
  for (auto u = uses.begin(); u != uses.end(); ++u)
    if (u->access == file.access && u->share == file.share) {
      uses.erase(u);
      break;
    }
  unsigned after = BytesOf(uses);
  if (uses.empty()) gUses.erase(it);
  if (gRecord.fd >= 0 && !gRecord.forked && before != after)
    LockRuns(gRecord.fd, F_OFD_SETLK, F_UNLCK, SlotOf(file.device, file.inode),
             after ? before & ~after : (1u << kByteCount) - 1);
}

// ---- The fork -------------------------------------------------------------------------------
// A forked child shares its parent's descriptions, so the parent's record and its locks: the
// child leaves them be, and opens a record of its own on its first open or close, taking there
// the bytes of the handles it inherited. The descriptor of /proc/self/fd (see opening) is the
// parent's folder: the child opens its own.
std::atomic<int> gProcFolder{-2};  // -2: not opened yet; -1: there is none

void PrepareFork() { gShareMutex.lock(); }
void AfterForkInParent() { gShareMutex.unlock(); }
void AfterForkInChild() {
  gRecord.forked = true;
  int folder = gProcFolder.exchange(-2);
  if (folder >= 0) close(folder);
  gShareMutex.unlock();
}

void WatchForks() {
  static std::once_flag registered;
  std::call_once(registered,
                 [] { pthread_atfork(PrepareFork, AfterForkInParent, AfterForkInChild); });
}

// This process's /proc/self/fd, held; -1 when there is none.
int ProcFolder() {
  WatchForks();
  int folder = gProcFolder.load(std::memory_order_acquire);
  if (folder != -2) return folder;
  int fd;
  do fd = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  struct statfs fs;
  if (fd >= 0 && (fstatfs(fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) return -1;  // not for good
  int expected = -2;
  if (!gProcFolder.compare_exchange_strong(expected, fd)) {
    if (fd >= 0) close(fd);
    return expected;
  }
  return fd;
}

// ---- Opening --------------------------------------------------------------------------------
// The open(2) flags for a disposition, or -1 for one Windows does not have.
int OpenFlagsOf(DWORD disposition) {
  switch (disposition) {
    case CREATE_NEW:
      return O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
      return O_CREAT;  // emptied once the share modes allow it
    case OPEN_EXISTING:
      return 0;
    case OPEN_ALWAYS:
      return O_CREAT;
    case TRUNCATE_EXISTING:
      return 0;
    default:
      return -1;
  }
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The code for an open(2) of `path` that failed with `error`.
DWORD OpenError(int error, const std::string& path) {
  if (error == ENOTDIR && path.back() == '/') return ERROR_INVALID_NAME;  // "file\" names no folder
  if (error == ENXIO) return kErrorCantAccess;  // a socket, a FIFO without a reader, a device
  if (error == EAGAIN) return ERROR_SHARING_VIOLATION;  // another holds a lease on it
  struct stat st;  // a device, say, that we may not open: what it is comes first
  if (error == EACCES && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode))
    return kErrorCantAccess;
  return PathErrorFromErrno(error, path);
}

// An entry that exists, held by an O_PATH descriptor (which opens nothing: a FIFO's writer
// that waits for a reader goes on waiting), so that what it is is known before it is opened,
// and what is opened is exactly what was looked at. ok() is false, with the last error set,
// when it cannot be had or is not a file; missing() tells that it was not there.
class ExistingFile {
 public:
  explicit ExistingFile(const std::string& path) {
    do fd_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0 || fstat(fd_, &status_) != 0) {
      missing_ = errno == ENOENT;
      SetError(OpenError(errno, path));
      return;
    }
    if (!S_ISREG(status_.st_mode)) {  // a folder, or what Windows cannot treat as a file
      SetError(S_ISDIR(status_.st_mode) ? ERROR_ACCESS_DENIED : kErrorCantAccess);
      return;
    }
    regular_ = true;
  }
  ~ExistingFile() {
    if (fd_ >= 0) close(fd_);
  }
  ExistingFile(const ExistingFile&) = delete;
  ExistingFile& operator=(const ExistingFile&) = delete;
  bool ok() const { return regular_; }
  bool missing() const { return missing_; }
  const struct stat& status() const { return status_; }

  // The file opened with `flags`, through the descriptor: its entry in this process's
  // /proc/self/fd, held open (the same inode, with the permissions checked as an open by name
  // checks them). Where there is no /proc nothing else opens only what was looked at (a name
  // may be another entry by then, a FIFO whose writer the open would release): refused, EACCES.
  int open(int flags) const {
    int folder = ProcFolder();
    if (folder < 0) {
      if (errno != EMFILE && errno != ENFILE) errno = EACCES;
      return -1;
    }
    char name[16];
    snprintf(name, sizeof name, "%d", fd_);
    int fd;
    do fd = openat(folder, name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
  }

 private:
  int fd_ = -1;
  struct stat status_ = {};
  bool regular_ = false, missing_ = false;
};

// Opens the descriptor of `path` into `file` with `flags`, creating the file where the
// disposition may, with its status in `st`; `existed` tells whether it was there before. An
// open that may create either creates or opens, however often another program removes the
// file and makes it again meanwhile, as Windows' FILE_OPEN_IF does. False, with the error set,
// when it cannot be opened.
bool OpenDescriptor(const std::string& path, DWORD access, DWORD disposition, int flags,
                    OpenFile& file, bool& existed, struct stat& st) {
  bool empties = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  bool mayCreate = OpenFlagsOf(disposition) & O_CREAT;
  for (int attempt = 0;; ++attempt) {
    existed = true;
    if (mayCreate) {
      file.fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
      existed = file.fd < 0 && errno == EEXIST;
      if (existed && disposition == CREATE_NEW) {
        SetError(ERROR_FILE_EXISTS);
        return false;
      }
      if (file.fd >= 0 && fstat(file.fd, &st) != 0) {
        SetError(ErrorFromErrno(errno));
        return false;
      }
    }
    if (!existed) break;
    ExistingFile existing(path);
    if (!existing.ok()) {
      if (mayCreate && existing.missing() && attempt < 1000) continue;  // removed since
      return false;
    }
    st = existing.status();
    file.fd = existing.open(flags);
    if (file.fd < 0 && errno == EACCES && (flags & O_RDWR) && access == GENERIC_WRITE && !empties)
      file.fd = existing.open((flags & ~O_RDWR) | O_WRONLY);  // not readable
    break;
  }
  if (file.fd < 0) {
    SetError(OpenError(errno, path));
    return false;
  }
  return true;
}

// Whether the file opened (a file: OpenDescriptor opens nothing else) is one the open may
// have, as Windows tells (`st` its status); its transfers then wait. False, with the error
// set, when not.
bool CheckOpened(const OpenFile& file, bool existed, bool writes, const struct stat& st) {
  if (existed && writes && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {  // read-only
    SetError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (fcntl(file.fd, F_SETFL, 0) != 0) {  // a file's transfers wait (O_NONBLOCK was the flag)
    SetError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

// The handle of an opened file, once its share modes are claimed and it is emptied if the
// disposition says so; INVALID_HANDLE_VALUE, with the error set, when not.
HANDLE HandleOf(const std::shared_ptr<OpenFile>& file, bool empties, off_t size) {
  if ((file->access & kReadWrite) && !Claim(*file)) return INVALID_HANDLE_VALUE;
  if (empties && size > 0 && ftruncate(file->fd, 0) != 0) {
    SetError(ErrorFromErrno(errno));
    Release(*file);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = nullptr;
  try {
    handle = InsertHandle(Kind::kFile, file);
  } catch (const std::bad_alloc&) {  // its share modes end with it
    Release(*file);
    throw;
  }
  if (!handle) {
    Release(*file);
    SetError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Opens `path` (POSIX form). The descriptor is opened for reading and writing whenever the
// open writes or must empty the file, whatever the access asked; the handle's access is
// checked by the calls on it.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  int createFlags = OpenFlagsOf(disposition);
  if (createFlags < 0 || (access & ~kReadWrite) ||
      (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    SetError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool empties = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  bool writes = (access & GENERIC_WRITE) || empties;
  auto file = std::make_shared<OpenFile>();
  int flags = (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool existed;
  struct stat st;
  if (!OpenDescriptor(path, access, disposition, flags, *file, existed, st) ||
      !CheckOpened(*file, existed, writes, st))
    return INVALID_HANDLE_VALUE;
  file->access = access;
  file->share = share;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  HANDLE handle = HandleOf(file, empties, st.st_size);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // An open that may create reports whether the file was there before, as Windows does.
  bool mayCreate = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetError(mayCreate && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE LayerCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                        DWORD disposition, DWORD, HANDLE) {
  std::string path;
  if (!PathFromA(name, &path)) return INVALID_HANDLE_VALUE;
  return OpenPath(path, access, share, disposition);
}

HANDLE LayerCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                        DWORD disposition, DWORD, HANDLE) {
  std::string path;
  if (!PathFromW(name, &path)) return INVALID_HANDLE_VALUE;
  return OpenPath(path, access, share, disposition);
}

// ---- Transfer -------------------------------------------------------------------------------
namespace {

// read(2) or write(2) (`call`), errno set on a failure.
ssize_t Transfer(long call, int fd, char* buffer, size_t count) {
  return call == SYS_read ? read(fd, buffer, count) : write(fd, buffer, count);
}

// A write goes to the kernel in parts of at most this. The page cache takes folios as large as
// the write asks (for a write of 1 MiB, folios of up to 1 MiB), which the kernel cuts from its
// largest free blocks; where the system hands its free memory back to the machine below it (a
// virtual machine's free page reporting), those are the blocks handed back, and each page is
// backed again as the kernel zero-fills it. A copy of 2 GiB by writes of 1 MiB took 0.6 to 2.7
// s on such a machine, by writes of 256 KiB 0.54 to 0.60 s (bench/NOTES-2027-01-05.md).
constexpr DWORD kWritePart = 256 << 10;

// ReadFile and WriteFile, `call` being read(2) or write(2): moves up to `count` bytes between
// `buffer` and the file at its pointer. A read stops at the end of the file; a write that the
// kernel takes nothing of is a full disk. It throws nothing.
BOOL TransferAll(long call, HANDLE handle, char* buffer, DWORD count, LPDWORD moved,
                 LPOVERLAPPED overlapped) noexcept {
  const bool reading = call == SYS_read;
  if (moved) *moved = 0;
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (overlapped) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->access & (reading ? GENERIC_READ : GENERIC_WRITE))) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  while (done < count) {
    const DWORD part = reading || count - done < kWritePart ? count - done : kWritePart;
    ssize_t n = Transfer(call, file->fd, buffer + done, part);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && reading) break;
    if (n <= 0) {
      SetError(n == 0                     ? ERROR_DISK_FULL
               : !reading && errno == EIO ? ERROR_WRITE_FAULT
                                          : ErrorFromErrno(errno));
      if (moved) *moved = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (moved) *moved = done;
  return TRUE;
}

}  // namespace

// Reads up to `count` bytes at the file pointer; fewer only at the end of the file, 0 there.
BOOL LayerReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD received,
                   LPOVERLAPPED overlapped) {
  return TransferAll(SYS_read, handle, static_cast<char*>(buffer), count, received, overlapped);
}

// Writes all `count` bytes at the file pointer, extending the file as needed.
BOOL LayerWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written,
                    LPOVERLAPPED overlapped) {
  return TransferAll(SYS_write, handle, const_cast<char*>(static_cast<const char*>(buffer)), count,
                     written, overlapped);
}

// ---- The file pointer and size --------------------------------------------------------------
// Moves the pointer by a 64-bit distance (the low half, and the high half when given; the low
// half alone is signed) and answers the low half of the new position, writing the high half
// back. A target before the start is refused with ERROR_NEGATIVE_SEEK and the pointer stays.
// A valid low half of all ones is INVALID_SET_FILE_POINTER too: the last error is then 0.
DWORD LayerSetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD method) {
  auto file = FileOf(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t distance = distanceHigh
                         ? static_cast<int64_t>(
                               (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                               static_cast<uint32_t>(distanceLow))
                         : distanceLow;
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(file->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(file->fd, &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    SetError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    SetError(ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) {
    SetError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (target < 0) {
    SetError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(file->fd, target, SEEK_SET) < 0) {
    SetError(ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  DWORD low = static_cast<DWORD>(target);
  if (low == INVALID_SET_FILE_POINTER) SetError(ERROR_SUCCESS);
  return low;
}

// The low half of the size, the high half written back; for a valid low half of all ones the
// last error is 0.
DWORD LayerGetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  auto file = FileOf(handle);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) SetError(ERROR_SUCCESS);
  return low;
}

// The file ends at the pointer: cut there, or extended with a hole.
BOOL LayerSetEndOfFile(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!(file->access & GENERIC_WRITE)) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t at = lseek(file->fd, 0, SEEK_CUR);
  int rc;
  do rc = at < 0 ? -1 : ftruncate(file->fd, at);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

// ---- Closing --------------------------------------------------------------------------------
// Closes a file handle; its share modes end with it. INVALID_HANDLE_VALUE is the pseudo-handle
// of the process, which closes without effect; anything else is ERROR_INVALID_HANDLE.
BOOL LayerCloseHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return TRUE;
  auto file = std::static_pointer_cast<OpenFile>(RemoveHandle(handle, Kind::kFile));
  if (!file) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Release(*file);
  return TRUE;  // the descriptor closes with the last call still using it
}

}  // namespace qvk::layer

extern "C" void QvkPlaceShareRecord(const char* folder) {
  using namespace qvk::layer;
  std::lock_guard<std::mutex> lock(gShareMutex);
  size_t length = folder ? strlen(folder) : 0;
  gPlacedTooLong = length >= sizeof gPlacedFolder;
  memcpy(gPlacedFolder, folder ? folder : "", gPlacedTooLong ? 0 : length);
  gPlacedFolder[gPlacedTooLong ? 0 : length] = '\0';
  gRecord.moved = true;  // the opens held take their bytes there on the next open
}
