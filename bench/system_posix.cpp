// What the floors ask of the system, natively: read(2) and write(2) on a descriptor, pages
// from mmap, fresh blocks from calloc, and the walk and the snapshot with getdents64 and statx
// (bench.h).
//
// What may be here: the POSIX side of bench.h's system section, nothing else; the Windows side
// is system_windows.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench.h"

namespace bench {

// ---- Files ----------------------------------------------------------------------------------
RawFile::RawFile(const std::string& path, bool write)
    : handle_(open(path.c_str(), write ? O_RDWR : O_RDONLY)) {}
RawFile::~RawFile() {
  if (handle_ >= 0) close(int(handle_));
}
bool RawFile::ok() const { return handle_ >= 0; }
int64_t RawFile::read(void* buffer, uint32_t n) { return ::read(int(handle_), buffer, n); }
int64_t RawFile::write(const void* buffer, uint32_t n) { return ::write(int(handle_), buffer, n); }
void RawFile::rewind() { lseek(int(handle_), 0, SEEK_SET); }

PageBuffer::PageBuffer(size_t bytes, char fill) : data_(nullptr), size_(bytes) {
  void* p =
      mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  data_ = static_cast<char*>(p);
  std::memset(data_, fill, bytes);
}
PageBuffer::~PageBuffer() { munmap(data_, size_ ? size_ : 1); }

void* FreshZeroFilled(size_t bytes) {
  void* block = std::calloc(1, bytes ? bytes : 1);
  if (!block) std::abort();
  return block;
}
void FreeFresh(void* block) { std::free(block); }

bool EnsureFile(const std::string& path, int64_t bytes) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == bytes) return true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  PageBuffer chunk(1 << 20, 0);
  for (size_t i = 0; i < chunk.size(); ++i) chunk.data()[i] = char(i * 131 + 7);
  bool ok = true;
  for (int64_t done = 0; ok && done < bytes; done += int64_t(chunk.size()))
    ok = ::write(fd, chunk.data(), size_t(std::min<int64_t>(int64_t(chunk.size()), bytes - done))) >
         0;
  close(fd);
  return ok;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// ---- Folders --------------------------------------------------------------------------------
namespace {

constexpr size_t kBatch = 32 * 1024;  // bytes of entries one getdents64 reads, as the layer's
// The offset after a folder's last entry on ext4, whose hash offsets never take it: a batch
// ending on it is the folder's last, so no getdents64 answers an empty one.
constexpr int64_t kLastOffset = INT64_MAX;
// What a find record holds: the type and attributes, the size, three dates.
constexpr unsigned kMask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME;

struct EntryHead {  // one entry as getdents64 gives it, its name after the type
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// A folder's entries by getdents64, into a batch kept by the caller; `each(name, type)` for
// every entry but the dots. The end of the folder on ext4 (the file system of the folder the
// walk began in) is told by the last entry's offset.
template <class Each>
void ForEachEntry(int fd, char* batch, bool ext4, Each each) {
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, batch, kBatch);
    if (n <= 0) return;
    int64_t last = 0;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const EntryHead*>(batch + at);
      at += e->reclen;
      last = e->off;
      if (!IsDots(e->name)) each(e->name, e->type);
    }
    if (ext4 && last == kLastOffset) return;
  }
}

bool OnExt4(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

struct Walker {
  bool ext4 = false;
  std::vector<std::unique_ptr<char[]>> batches;  // one a depth, kept through the walk
  TreeCount count;

  void folder(int fd, size_t depth) {
    if (batches.size() <= depth) batches.emplace_back(new char[kBatch]);
    ForEachEntry(fd, batches[depth].get(), ext4,
                 [&](const char* name, unsigned char type) { entry(fd, name, type, depth); });
  }

  // A folder is opened by its parent's descriptor, not following a link, and asked by its
  // own; anything else, and a folder that cannot be opened, is asked by name, itself. A link
  // is a file of no bytes, or a folder not entered when its target is one: one more statx.
  void entry(int fd, const char* name, unsigned char type, size_t depth) {
    struct statx sx;
    if (type == DT_DIR || type == DT_UNKNOWN) {
      const int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        if (statx(sub, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kMask, &sx) == 0) {
          ++count.folders;
          folder(sub, depth + 1);
        }
        close(sub);
        return;
      }
    }
    if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kMask, &sx) != 0) return;
    if (S_ISLNK(sx.stx_mode)) {
      struct statx target;
      const bool toFolder = statx(fd, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE, &target) == 0 &&
                            S_ISDIR(target.stx_mode);
      ++(toFolder ? count.folders : count.files);
    } else if (S_ISDIR(sx.stx_mode)) {
      ++count.folders;  // one that cannot be opened: not entered
    } else {
      ++count.files;
      count.bytes += S_ISREG(sx.stx_mode) ? double(sx.stx_size) : 0;
    }
  }
};

// A record of the file-list floor from an entry's status.
void Fill(SnapshotRecord& r, const char* name, const struct statx& sx) {
  const bool folder = S_ISDIR(sx.stx_mode);
  r.visible = name[0] != '.';
  r.directory = folder;
  r.physicalLength = r.logicalLength = folder ? 0 : double(sx.stx_size);
  r.created = double(sx.stx_btime.tv_sec);
  r.modified = double(sx.stx_mtime.tv_sec);
  std::memcpy(r.narrowName, name, std::min(std::strlen(name), sizeof r.narrowName - 1));
}

}  // namespace

TreeCount PlainWalk(const std::string& folder) {
  Walker walker;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return walker.count;
  walker.ext4 = OnExt4(fd);
  walker.folder(fd, 0);
  close(fd);
  return walker.count;
}

int64_t SnapshotPass(const std::string& folder, SnapshotRecord* records, int64_t room) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::unique_ptr<char[]> batch(new char[kBatch]);
  int64_t entries = 0;
  ForEachEntry(fd, batch.get(), OnExt4(fd), [&](const char* name, unsigned char) {
    struct statx sx;
    if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kMask, &sx) != 0) return;
    if (records && entries < room) Fill(records[entries], name, sx);
    ++entries;
  });
  close(fd);
  return entries;
}

}  // namespace bench
