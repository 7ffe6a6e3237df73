// File handles: CreateFileW/A, ReadFile, WriteFile, SetFilePointer, GetFileSize, SetEndOfFile
// and CloseHandle.
//
// What may be here: opening files, the share modes among the handles this process holds, and
// the calls on an open handle. A handle owns one descriptor; its file pointer is the
// descriptor's offset. Paths are the business of paths.cpp, errno of errors.cpp.
//
// Sections: the open file; share modes; opening; transfer; the file pointer and size; closing.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/posix/internal.h"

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

std::shared_ptr<OpenFile> FileOf(HANDLE handle) {
  auto object = FindHandle(handle, Kind::kFile);
  if (!object) SetError(ERROR_INVALID_HANDLE);
  return std::static_pointer_cast<OpenFile>(std::move(object));
}

// ---- Share modes ----------------------------------------------------------------------------
// Every open of this process by file identity: the access it took and the sharing it granted.
struct Use {
  DWORD access, share;
};
std::mutex gShareMutex;
std::map<std::pair<dev_t, ino_t>, std::vector<Use>> gUses;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// Whether an open taking `access` and granting `share` may stand beside `other`: each side's
// reading and writing must be shared by the other. An open that takes neither reads nor
// writes the data conflicts with none, and is not recorded.
bool Compatible(DWORD access, DWORD share, const Use& other) {
  if ((access & GENERIC_READ) && !(other.share & FILE_SHARE_READ)) return false;
  if ((access & GENERIC_WRITE) && !(other.share & FILE_SHARE_WRITE)) return false;
  if ((other.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
  if ((other.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  return true;
}

// Records the use, or answers false when it conflicts with one already held.
bool Claim(dev_t device, ino_t inode, DWORD access, DWORD share) {
  std::lock_guard<std::mutex> lock(gShareMutex);
  auto& uses = gUses[{device, inode}];
  for (const Use& other : uses)
    if (!Compatible(access, share, other)) return false;
  uses.push_back(Use{access, share});
  return true;
}

void Release(dev_t device, ino_t inode, DWORD access, DWORD share) {
  if (!(access & kReadWrite)) return;  // never claimed
  std::lock_guard<std::mutex> lock(gShareMutex);
  auto it = gUses.find({device, inode});
  if (it == gUses.end()) return;
  auto& uses = it->second;
  for (auto u = uses.begin(); u != uses.end(); ++u)
    if (u->access == access && u->share == share) {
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

// Opens `path` (POSIX form). The descriptor is opened for writing whenever the open must empty
// the file, whatever the access asked; the handle's access is checked by the calls on it.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  int createFlags = OpenFlagsOf(disposition);
  if (createFlags < 0 || (access & ~kReadWrite) ||
      (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    SetError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool empties = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  bool writes = (access & GENERIC_WRITE) || empties;
  int mode = writes ? ((access & GENERIC_READ) || empties ? O_RDWR : O_WRONLY) : O_RDONLY;
  auto file = std::make_shared<OpenFile>();
  int flags = mode | O_CLOEXEC | O_NOCTTY;
  bool existed = true;  // for an open that may create: whether the file was there before
  if (createFlags & O_CREAT) {
    file->fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    existed = file->fd < 0 && errno == EEXIST;
    if (existed && disposition == CREATE_NEW) {
      SetError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (existed) file->fd = OpenRetrying(path.c_str(), flags, 0);
  if (file->fd < 0) {  // "file\" names no folder: ERROR_INVALID_NAME, as Windows has it
    SetError(errno == ENOTDIR && path.back() == '/' ? ERROR_INVALID_NAME
                                                    : PathErrorFromErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (S_ISDIR(st.st_mode)) {  // a folder opens only with backup semantics, which we lack
    SetError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if ((access & kReadWrite) && !Claim(st.st_dev, st.st_ino, access, share)) {
    SetError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  file->access = access;
  file->share = share;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  if (empties && st.st_size > 0 && ftruncate(file->fd, 0) != 0) {
    SetError(ErrorFromErrno(errno));
    Release(file->device, file->inode, access, share);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(Kind::kFile, file);
  if (!handle) {
    Release(file->device, file->inode, access, share);
    SetError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // An open that may create reports whether the file was there before, as Windows does.
  bool mayCreate = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetError(mayCreate && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE PosixCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                        DWORD disposition, DWORD, HANDLE) {
  std::string path;
  if (!PathFromA(name, &path)) return INVALID_HANDLE_VALUE;
  return OpenPath(path, access, share, disposition);
}

HANDLE PosixCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                        DWORD disposition, DWORD, HANDLE) {
  std::string path;
  if (!PathFromW(name, &path)) return INVALID_HANDLE_VALUE;
  return OpenPath(path, access, share, disposition);
}

// ---- Transfer -------------------------------------------------------------------------------
// Reads up to `count` bytes at the file pointer; fewer only at the end of the file, 0 there.
BOOL PosixReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD received,
                   LPOVERLAPPED overlapped) {
  if (received) *received = 0;
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (overlapped) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->access & GENERIC_READ)) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  while (done < count) {
    ssize_t n = read(file->fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(ErrorFromErrno(errno));
      if (received) *received = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (received) *received = done;
  return TRUE;
}

// Writes all `count` bytes at the file pointer, extending the file as needed.
BOOL PosixWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written,
                    LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (overlapped) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->access & GENERIC_WRITE)) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  while (done < count) {
    ssize_t n = write(file->fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetError(n == 0 ? ERROR_DISK_FULL : errno == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(errno));
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

// ---- The file pointer and size --------------------------------------------------------------
// Moves the pointer by a 64-bit distance (the low half, and the high half when given; the low
// half alone is signed) and answers the low half of the new position, writing the high half
// back. A target before the start is refused with ERROR_NEGATIVE_SEEK and the pointer stays.
// A valid low half of all ones is INVALID_SET_FILE_POINTER too: the last error is then 0.
DWORD PosixSetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD method) {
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
DWORD PosixGetFileSize(HANDLE handle, LPDWORD sizeHigh) {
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
BOOL PosixSetEndOfFile(HANDLE handle) {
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
BOOL PosixCloseHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return TRUE;
  auto file = std::static_pointer_cast<OpenFile>(RemoveHandle(handle, Kind::kFile));
  if (!file) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Release(file->device, file->inode, file->access, file->share);
  return TRUE;  // the descriptor closes with the last call still using it
}

}  // namespace qvk::layer
