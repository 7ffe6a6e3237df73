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
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  int lockFd = -1;  // owned: its lock file, which stands for its share modes (see Share modes)
  ~OpenFile() override {
    if (fd >= 0) close(fd);
    if (lockFd >= 0) close(lockFd);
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
// Within this process the uses below record the opens. Across processes each open stands for
// itself with open-file-description locks (F_OFD_*: they belong to the descriptor, so they
// also tell two opens of one process apart, and end with it) on a lock file of its own for the
// file, named by the file's device and inode in this user's private folder of lock files (see
// LockFolder), never on the file: other programs' whole-file locks (lockf, fcntl with l_len 0,
// flock) neither meet ours nor are stopped by them, as on Windows, where byte-range locks and
// share modes stand apart. Four bytes of the lock file stand for: the open reads; writes; does
// not share reading; does not share writing; a fifth, that the lock file is in use. Each is a
// read lock, so that any number of opens may stand for the same thing. A new open takes its
// own locks first, then asks whether another open holds a byte in its way (F_OFD_GETLK for a
// write lock, which any other lock on that byte stops); if one does, it takes its locks back
// and is refused. Two opens that race see each other and both give way: never do both
// succeed. The last open to end removes the lock file: it takes the whole of it for writing,
// which no other open's lock allows, and removes it while it holds that; an open that took the
// lock file as it was being removed sees that its name is gone, and takes the next. Without a
// private folder, or on a file system that keeps no locks, the share modes hold within this
// process only; so they do between users, whose folders are apart.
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

// The bytes of a lock file; bit i of a set stands for byte i.
constexpr unsigned kReads = 1, kWrites = 2, kDeniesRead = 4, kDeniesWrite = 8, kInUse = 16;
constexpr unsigned kByteCount = 5;

unsigned BytesStoodFor(DWORD access, DWORD share) {
  return (access & GENERIC_READ ? kReads : 0u) | (access & GENERIC_WRITE ? kWrites : 0u) |
         (share & FILE_SHARE_READ ? 0u : kDeniesRead) |
         (share & FILE_SHARE_WRITE ? 0u : kDeniesWrite);
}

unsigned BytesInTheWay(DWORD access, DWORD share) {
  return (access & GENERIC_READ ? kDeniesRead : 0u) | (access & GENERIC_WRITE ? kDeniesWrite : 0u) |
         (share & FILE_SHARE_READ ? 0u : kReads) | (share & FILE_SHARE_WRITE ? 0u : kWrites);
}

// Runs `command` (F_OFD_SETLK or F_OFD_GETLK) with a lock of `type` on each run of bytes in
// `set`; answers the errno of the first failure, or 0. A GETLK that finds a lock in the way
// answers EAGAIN.
int LockRuns(int fd, int command, short type, unsigned set) {
  for (unsigned i = 0; i < kByteCount;) {
    if (!(set & (1u << i))) {
      ++i;
      continue;
    }
    unsigned end = i;
    while (end < kByteCount && (set & (1u << end))) ++end;
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = i;
    lock.l_len = end - i;
    int rc;
    do rc = fcntl(fd, command, &lock);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno;
    if (command == F_OFD_GETLK && lock.l_type != F_UNLCK) return EAGAIN;
    i = end;
  }
  return 0;
}

// This user's private folder of lock files, opened once: "qvk-share-modes-<uid>" in
// $XDG_RUNTIME_DIR, else in $TMPDIR, else in /tmp, made with mode 0700; one that is not a
// folder of this user's that no one else may enter (a link, another's, open to others) is
// not used. -1 when there is none. Called under gShareMutex.
int LockFolder() {
  static int folder = -2;  // -2: not looked for yet
  if (folder != -2) return folder;
  folder = -1;
  const char* bases[] = {getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"), "/tmp"};
  for (const char* base : bases) {
    if (!base || base[0] != '/') continue;
    char path[4096];
    int n = snprintf(path, sizeof path, "%s/qvk-share-modes-%u", base,
                     static_cast<unsigned>(geteuid()));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) continue;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) continue;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && !(st.st_mode & 077)) {
      folder = fd;
      break;
    }
    if (fd >= 0) close(fd);
  }
  return folder;
}

void LockFileName(const OpenFile& file, char* name, size_t size) {
  snprintf(name, size, "%llx-%llx", static_cast<unsigned long long>(file.device),
           static_cast<unsigned long long>(file.inode));
}

// Opens the file's lock file and takes the locks that stand for the open: the lock file that
// its name holds once they are taken. -1 when there can be none (this process alone).
int TakeLockFile(const OpenFile& file) {
  int folder = LockFolder();
  if (folder < 0) return -1;
  char name[64];
  LockFileName(file, name, sizeof name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd;
    do fd = openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int error = LockRuns(fd, F_OFD_SETLK, F_RDLCK, kInUse | BytesStoodFor(file.access, file.share));
    struct stat held, named;
    if (error == 0 && fstat(fd, &held) == 0 &&
        fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    close(fd);  // being removed, or removed since: the next
    if (error != 0 && error != EAGAIN && error != EACCES) return -1;  // no locks here
  }
  return -1;
}

// Ends the open's locks; the last removes the lock file (see the section).
void DropLockFile(OpenFile& file) {
  if (file.lockFd < 0) return;
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_len = kByteCount;
  if (fcntl(file.lockFd, F_OFD_SETLK, &whole) == 0) {  // no other open holds any of it
    char name[64];
    LockFileName(file, name, sizeof name);
    unlinkat(LockFolder(), name, 0);
  }
  close(file.lockFd);
  file.lockFd = -1;
}

// Records the open's use, or answers false when it conflicts with an open of this process or
// of another.
bool Claim(OpenFile& file) {
  std::lock_guard<std::mutex> lock(gShareMutex);
  auto& uses = gUses[{file.device, file.inode}];
  for (const Use& other : uses)
    if (!Compatible(file.access, file.share, other)) return false;
  uses.reserve(uses.size() + 1);  // nothing to fail once the locks are taken
  file.lockFd = TakeLockFile(file);
  if (file.lockFd >= 0) {
    int error = LockRuns(file.lockFd, F_OFD_GETLK, F_WRLCK, BytesInTheWay(file.access, file.share));
    if (error == EAGAIN || error == EACCES) {  // another open stands in the way
      DropLockFile(file);
      if (uses.empty()) gUses.erase({file.device, file.inode});
      return false;
    }
  }
  uses.push_back(Use{file.access, file.share});
  return true;
}

void Release(OpenFile& file) {
  if (!(file.access & kReadWrite)) return;  // never claimed
  std::lock_guard<std::mutex> lock(gShareMutex);
  DropLockFile(file);
  auto it = gUses.find({file.device, file.inode});
  if (it == gUses.end()) return;
  auto& uses = it->second;
  for (auto u = uses.begin(); u != uses.end(); ++u)
    if (u->access == file.access && u->share == file.share) {
      uses.erase(u);
      break;
    }
  if (uses.empty()) gUses.erase(it);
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
// when it cannot be had or is not a file.
class ExistingFile {
 public:
  explicit ExistingFile(const std::string& path) : path_(path) {
    do fd_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
      SetError(OpenError(errno, path));
      return;
    }
    if (!S_ISREG(st.st_mode)) {  // a folder, or what Windows cannot treat as a file
      SetError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : kErrorCantAccess);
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

  // The file opened with `flags`, through the descriptor (its entry in /proc: the same inode,
  // with the permissions checked as an open by name checks them); by its path where there is
  // no /proc, refused then unless it is still the file looked at.
  int open(int flags) const {
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    int fd = OpenRetrying(self, flags, 0);
    if (fd >= 0 || errno != ENOENT) return fd;
    struct stat was, is;
    if (fstat(fd_, &was) != 0) return -1;
    fd = OpenRetrying(path_.c_str(), flags, 0);
    if (fd < 0 || (fstat(fd, &is) == 0 && is.st_dev == was.st_dev && is.st_ino == was.st_ino))
      return fd;
    close(fd);
    errno = ENXIO;  // replaced since: what it is now was not looked at
    return -1;
  }

 private:
  const std::string& path_;
  int fd_ = -1;
  bool regular_ = false;
};

// Opens the descriptor of `path` into `file` with `flags`, creating the file where the
// disposition may; `existed` tells whether it was there before. False, with the error set, when
// it cannot be opened.
bool OpenDescriptor(const std::string& path, DWORD access, DWORD disposition, int flags,
                    OpenFile& file, bool& existed) {
  bool empties = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  existed = true;  // for an open that may create: whether the file was there before
  if (OpenFlagsOf(disposition) & O_CREAT) {
    file.fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    existed = file.fd < 0 && errno == EEXIST;
    if (existed && disposition == CREATE_NEW) {
      SetError(ERROR_FILE_EXISTS);
      return false;
    }
  }
  if (existed) {
    ExistingFile existing(path);
    if (!existing.ok()) return false;
    file.fd = existing.open(flags);
    if (file.fd < 0 && errno == EACCES && (flags & O_RDWR) && access == GENERIC_WRITE && !empties)
      file.fd = existing.open((flags & ~O_RDWR) | O_WRONLY);  // not readable
  }
  if (file.fd < 0) {
    SetError(OpenError(errno, path));
    return false;
  }
  return true;
}

// Whether what was opened is a file the open may have, as Windows tells (`st` its status);
// its transfers then wait. False, with the error set, when not.
bool CheckOpened(const OpenFile& file, bool existed, bool writes, struct stat& st) {
  if (fstat(file.fd, &st) != 0) {
    SetError(ErrorFromErrno(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {  // a folder, or what Windows cannot treat as a file
    SetError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : kErrorCantAccess);
    return false;
  }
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
  if ((file->access & kReadWrite) && !Claim(*file)) {
    SetError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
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
  if (!OpenDescriptor(path, access, disposition, flags, *file, existed) ||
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

// read(2) or write(2) (`call`), errno set on a failure; in the caller's frame where the layer
// can (see KernelCall).
ssize_t Transfer(long call, int fd, char* buffer, size_t count) {
#if defined(QVK_INLINE_SYSCALLS)
  return KernelCall(call, fd, reinterpret_cast<long>(buffer), static_cast<long>(count));
#else
  return call == SYS_read ? read(fd, buffer, count) : write(fd, buffer, count);
#endif
}

// ReadFile and WriteFile, `call` being read(2) or write(2): moves up to `count` bytes between
// `buffer` and the file at its pointer. A read stops at the end of the file; a write that the
// kernel takes nothing of is a full disk. It throws nothing and takes six arguments, so that
// the two calls reach it by a jump and it returns to their caller itself (see slots.cpp).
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
    ssize_t n = Transfer(call, file->fd, buffer + done, count - done);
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
