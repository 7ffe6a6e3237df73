// What the floors ask of the system, natively: read(2) and write(2) on a descriptor, pages
// from mmap, and the walk and the snapshot with opendir, readdir and fstatat (bench.h).
//
// What may be here: the POSIX side of bench.h's system section, nothing else; the Windows side
// is system_windows.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

// One status call an entry, relative to the folder's descriptor; a link is taken by its
// target, and a link to a folder is counted but not entered.
void PlainWalkInto(int dirFd, TreeCount* c) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    if (IsDots(e->d_name)) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) continue;  // gone, or a dangling link
    if (S_ISDIR(st.st_mode)) {
      ++c->folders;
      if (e->d_type == DT_LNK) continue;
      int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) PlainWalkInto(sub, c);
    } else {
      ++c->files;
      c->bytes += double(st.st_size);
    }
  }
  closedir(dir);
}

}  // namespace

TreeCount PlainWalk(const std::string& folder) {
  TreeCount c;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) PlainWalkInto(fd, &c);
  return c;
}

int64_t PlainSnapshot(const std::string& folder, double* sink) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int64_t entries = 0;
  size_t bytes = 0;
  while (const dirent* e = readdir(dir)) {
    if (IsDots(e->d_name)) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) continue;
    ++entries;
    bytes += std::strlen(e->d_name);
    *sink += double(st.st_size) + double(st.st_mtim.tv_sec) + double(st.st_ctim.tv_sec);
  }
  closedir(dir);
  *sink += double(bytes);
  return entries;
}

}  // namespace bench
