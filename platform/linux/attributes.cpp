// The status of an entry as Windows reports it: attribute bits, sizes and times, and the two
// queries by path, GetFileAttributesA and GetCompressedFileSizeA.
//
// What may be here: taking an entry's status (statx, relative to a folder's descriptor or the
// working folder), the attribute bits it gives, among them the inode attributes behind
// FILE_ATTRIBUTE_COMPRESSED and FILE_ATTRIBUTE_ENCRYPTED. A query by path takes the status and
// opens nothing. How links and the other kinds of entry are reported is decided in find.cpp's
// header and followed here.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

// IO_REPARSE_TAG_SYMLINK, and the tags of the reparse points by which Windows shows the FIFOs,
// devices and sockets of its Linux subsystem.
constexpr DWORD kTagSymlink = 0xA000000C;
constexpr DWORD kTagSocket = 0x80000023;  // IO_REPARSE_TAG_AF_UNIX
constexpr DWORD kTagFifo = 0x80000024;    // IO_REPARSE_TAG_LX_FIFO
constexpr DWORD kTagChar = 0x80000025;    // IO_REPARSE_TAG_LX_CHR
constexpr DWORD kTagBlock = 0x80000026;   // IO_REPARSE_TAG_LX_BLK

// Whether `name` is the last component of a path, or a name, that Windows shows as hidden: it
// begins with a dot and is neither "." nor "..".
bool IsDotName(std::string_view name) { return name.size() > 1 && name[0] == '.' && name != ".."; }

std::string_view LastComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  return std::string_view(path).substr(slash + 1, end - slash - 1);
}

// FILE_ATTRIBUTE_COMPRESSED and ENCRYPTED, as the file system marks the inode: statx gives both
// with the status. Nothing is opened to ask (an open would release a writer waiting on a FIFO
// put in the entry's place since, and break another program's lease on the file).
DWORD InodeFlagBits(const Status& status) {
  DWORD bits = 0;
  if (status.inodeAttributes & STATX_ATTR_COMPRESSED) bits |= FILE_ATTRIBUTE_COMPRESSED;
  if (status.inodeAttributes & STATX_ATTR_ENCRYPTED) bits |= FILE_ATTRIBUTE_ENCRYPTED;
  return bits;
}

}  // namespace

void StatusFromStatx(const struct statx& sx, Status* out) {
  out->mode = sx.stx_mode;
  out->size = sx.stx_size;
  out->blocks = sx.stx_blocks;
  out->atimeSec = sx.stx_atime.tv_sec;
  out->atimeNsec = sx.stx_atime.tv_nsec;
  out->mtimeSec = sx.stx_mtime.tv_sec;
  out->mtimeNsec = sx.stx_mtime.tv_nsec;
  out->birthKnown = (sx.stx_mask & STATX_BTIME) != 0;
  out->birthSec = out->birthKnown ? sx.stx_btime.tv_sec : out->mtimeSec;  // else as Wine gives
  out->birthNsec = out->birthKnown ? sx.stx_btime.tv_nsec : out->mtimeNsec;
  out->inodeAttributes = sx.stx_attributes & sx.stx_attributes_mask;
  out->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
}

// What a link leads to decides only whether it is a folder.
bool LinkLeadsToFolder(int dir, const char* name) {
  struct statx target;
  return statx(dir, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE, &target) == 0 &&
         S_ISDIR(target.stx_mode);
}

DWORD ReparseTagOf(const Status& status) {
  switch (status.mode & S_IFMT) {
    case S_IFLNK:
      return kTagSymlink;
    case S_IFIFO:
      return kTagFifo;
    case S_IFCHR:
      return kTagChar;
    case S_IFBLK:
      return kTagBlock;
    case S_IFSOCK:
      return kTagSocket;
    default:
      return 0;
  }
}

uint64_t ReportedSize(const Status& status) { return S_ISREG(status.mode) ? status.size : 0; }

DWORD AttributesOf(std::string_view name, const Status& status) {
  bool folder = S_ISDIR(status.mode) || status.linkToFolder;
  DWORD bits = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (ReparseTagOf(status)) bits |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!(status.mode & (S_IWUSR | S_IWGRP | S_IWOTH))) bits |= FILE_ATTRIBUTE_READONLY;
  if (IsDotName(name)) bits |= FILE_ATTRIBUTE_HIDDEN;
  return bits;
}

// The attribute bits of the entry at `name` itself (a link's own, as the find records give
// them), with COMPRESSED and ENCRYPTED where the file system marks it so;
// INVALID_FILE_ATTRIBUTES and the error when it cannot be had.
DWORD LayerGetFileAttributesA(LPCSTR name) {
  std::string path;
  if (!PathFromA(name, &path)) return INVALID_FILE_ATTRIBUTES;
  Status status{};
  if (int error = StatusAt(AT_FDCWD, path.c_str(), &status)) {
    SetError(PathErrorFromErrno(error, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(LastComponent(path), status) | InodeFlagBits(status);
}

// The bytes the file takes on disk, never more than its size (a sparse file answers less); 0
// for a folder. Windows opens the file to ask, so a link answers for its target (a dangling
// one ERROR_FILE_NOT_FOUND), and what is neither file nor folder ERROR_CANT_ACCESS_FILE, as
// CreateFile answers it. The low half, the high half written back; a valid low half of all
// ones leaves the last error 0. INVALID_FILE_SIZE, the high half untouched, on failure.
DWORD LayerGetCompressedFileSizeA(LPCSTR name, LPDWORD sizeHigh) {
  std::string path;
  if (!PathFromA(name, &path)) return INVALID_FILE_SIZE;
  Status status{};
  if (int error = StatxAt(AT_FDCWD, path.c_str(), 0, &status)) {
    SetError(PathErrorFromErrno(error, path));
    return INVALID_FILE_SIZE;
  }
  if (!S_ISREG(status.mode) && !S_ISDIR(status.mode)) {
    SetError(kErrorCantAccess);
    return INVALID_FILE_SIZE;
  }
  uint64_t onDisk = status.blocks * 512;
  uint64_t size = S_ISDIR(status.mode) ? 0 : onDisk < status.size ? onDisk : status.size;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) SetError(ERROR_SUCCESS);
  return low;
}

}  // namespace qvk::layer
