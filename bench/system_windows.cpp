// What the floors ask of the system on Windows (and under Wine): ReadFile and WriteFile on a
// handle, pages from VirtualAlloc, fresh blocks from GlobalAlloc, and the walk and the
// snapshot with FindFirstFileA and FindNextFileA (bench.h).
//
// What may be here: the Windows side of bench.h's system section, nothing else; the POSIX side
// is system_posix.cpp.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bench/bench.h"

namespace bench {

namespace {

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

}  // namespace

// ---- Files ----------------------------------------------------------------------------------
RawFile::RawFile(const std::string& path, bool write)
    : handle_(reinterpret_cast<intptr_t>(
          CreateFileW(Wide(path).c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr))) {}
RawFile::~RawFile() {
  if (ok()) CloseHandle(Native(handle_));
}
bool RawFile::ok() const { return Native(handle_) != INVALID_HANDLE_VALUE; }
int64_t RawFile::read(void* buffer, uint32_t n) {
  DWORD got = 0;
  return ReadFile(Native(handle_), buffer, n, &got, nullptr) ? got : -1;
}
int64_t RawFile::write(const void* buffer, uint32_t n) {
  DWORD put = 0;
  return WriteFile(Native(handle_), buffer, n, &put, nullptr) ? put : -1;
}
void RawFile::rewind() { SetFilePointer(Native(handle_), 0, nullptr, FILE_BEGIN); }

PageBuffer::PageBuffer(size_t bytes, char fill) : data_(nullptr), size_(bytes) {
  data_ = static_cast<char*>(
      VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!data_) std::abort();
  std::memset(data_, fill, bytes);
}
PageBuffer::~PageBuffer() { VirtualFree(data_, 0, MEM_RELEASE); }

void* FreshZeroFilled(size_t bytes) {
  void* block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
  if (!block) std::abort();
  return block;
}
void FreeFresh(void* block) { GlobalFree(block); }

bool EnsureFile(const std::string& path, int64_t bytes) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) != 0;
  if (ok && size.QuadPart != bytes) {
    PageBuffer chunk(1 << 20, 0);
    for (size_t i = 0; i < chunk.size(); ++i) chunk.data()[i] = char(i * 131 + 7);
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    for (int64_t done = 0; ok && done < bytes; done += int64_t(chunk.size())) {
      DWORD put = 0;
      ok = WriteFile(h, chunk.data(), DWORD(std::min<int64_t>(int64_t(chunk.size()), bytes - done)),
                     &put, nullptr) != 0;
    }
  }
  CloseHandle(h);
  return ok;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder + "\\" + name;
}

// ---- Folders --------------------------------------------------------------------------------
namespace {

void PlainWalkInto(const std::string& folder, TreeCount* c) {
  WIN32_FIND_DATAA found;
  std::string pattern = folder + "\\*.*";
  HANDLE h = FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const char* n = found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (IsDots(n)) continue;
      ++c->folders;
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        PlainWalkInto(folder + "\\" + n, c);
    } else {
      ++c->files;
      c->bytes += double((uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
    }
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

double Seconds(const FILETIME& t) {
  return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

}  // namespace

TreeCount PlainWalk(const std::string& folder) {
  TreeCount c;
  PlainWalkInto(folder, &c);
  return c;
}

int64_t SnapshotPass(const std::string& folder, SnapshotRecord* records, int64_t room) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\*.*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int64_t entries = 0;
  do {
    if (IsDots(found.cFileName)) continue;
    if (records && entries < room) {
      SnapshotRecord& r = records[entries];
      const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      r.visible = !(found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
      r.directory = folder;
      r.physicalLength = r.logicalLength =
          folder ? 0 : double((uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
      r.created = Seconds(found.ftCreationTime);
      r.modified = Seconds(found.ftLastWriteTime);
      std::memcpy(r.narrowName, found.cFileName, std::strlen(found.cFileName));
    }
    ++entries;
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return entries;
}

}  // namespace bench
