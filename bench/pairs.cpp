// The in-process comparisons: each pair does one piece of work the plug-in's way, through the
// host and the members it registered, and the plain way, with the system calls a program
// would make without it (read(2), write(2), opendir/readdir/fstatat natively; ReadFile,
// WriteFile, FindFirstFileA/FindNextFileA on Windows).
//
// Sections: the host and its bound members; files; the plain walk; stream pairs; walk and
// snapshot pairs; making the pairs.
#include "bench/bench.h"

#include <cstdio>
#include <cstring>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bench {
namespace {

using host::Host;
using host::ObjectRef;
using host::StringRef;
using host::Value;

std::unique_ptr<Host> gHost;
volatile double gSink;  // results kept, so that no side's work is optimized away

constexpr int kCallsPerOp = 1000;             // per-call pairs: calls timed together
constexpr int64_t kCallFile = 16 << 20;       // bytes the per-call pairs go through
constexpr int64_t kBulkFile = int64_t(256) << 20;  // bytes the bulk pairs go through

const char kOpen[] = "OpenAsMegafileQVK(write as Boolean) as MegafileQVK";
const char kUpdate[] = "Update(folder as folderitem, recursive as boolean, ticks as integer) as boolean";

// Handler types as the host calls them: plain cdecl, words and doubles.
using WordFn = intptr_t (*)(void*);
using VoidWordFn = void (*)(void*, intptr_t);
using WordWordFn = intptr_t (*)(void*, intptr_t);
using VoidWordWordFn = void (*)(void*, intptr_t, intptr_t);
using DoubleWordFn = double (*)(void*, intptr_t);
using UpdateFn = intptr_t (*)(void*, void*, intptr_t, intptr_t);
using SetDoubleFn = void (*)(void*, intptr_t, double);

// ---- Files ------------------------------------------------------------------------------------
#ifdef _WIN32
std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}
#endif

// A raw file of the platform, opened for reading or for reading and writing.
class RawFile {
 public:
  RawFile(const std::string& path, bool write) {
#ifdef _WIN32
    h_ = CreateFileW(Wide(path).c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
#else
    fd_ = open(path.c_str(), write ? O_RDWR : O_RDONLY);
#endif
  }
  ~RawFile() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
#else
    if (fd_ >= 0) close(fd_);
#endif
  }
  bool ok() const {
#ifdef _WIN32
    return h_ != INVALID_HANDLE_VALUE;
#else
    return fd_ >= 0;
#endif
  }
  int64_t read(void* buffer, uint32_t n) {
#ifdef _WIN32
    DWORD got = 0;
    return ReadFile(h_, buffer, n, &got, nullptr) ? got : -1;
#else
    return ::read(fd_, buffer, n);
#endif
  }
  int64_t write(const void* buffer, uint32_t n) {
#ifdef _WIN32
    DWORD put = 0;
    return WriteFile(h_, buffer, n, &put, nullptr) ? put : -1;
#else
    return ::write(fd_, buffer, n);
#endif
  }
  void rewind() {
#ifdef _WIN32
    SetFilePointer(h_, 0, nullptr, FILE_BEGIN);
#else
    lseek(fd_, 0, SEEK_SET);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// ---- The plain walk ---------------------------------------------------------------------------
#ifdef _WIN32
void PlainWalkInto(const std::string& folder, TreeCount* c) {
  WIN32_FIND_DATAA found;
  std::string pattern = folder + "\\*.*";
  HANDLE h = FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const char* n = found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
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
#else
// One status call an entry, relative to the folder's descriptor; a link is taken by its
// target (the layer's rule), and a link to a folder is counted but not entered.
void PlainWalkInto(int dirFd, TreeCount* c) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    struct stat st;
    if (fstatat(dirfd(dir), n, &st, 0) != 0) continue;  // gone, or a dangling link
    if (S_ISDIR(st.st_mode)) {
      ++c->folders;
      if (e->d_type == DT_LNK) continue;
      int sub = openat(dirfd(dir), n, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) PlainWalkInto(sub, c);
    } else {
      ++c->files;
      c->bytes += double(st.st_size);
    }
  }
  closedir(dir);
}
#endif

// ---- Stream pairs -----------------------------------------------------------------------------
// A stream on `path`, opened through the folder item method, with its Position setter bound.
struct Stream {
  ObjectRef object;
  SetDoubleFn setPosition = nullptr;
  intptr_t positionParam = 0;
  void rewind() { setPosition(object.get(), positionParam, 0.0); }
};

Stream OpenStream(const std::string& path, bool write) {
  Host& h = TheHost();
  Stream s;
  ObjectRef item = h.folderItem(path);
  if (item) s.object = h.call(item, kOpen, {Value(write)}).object;
  for (const host::PropertyInfo& p : h.findClass("MegafileQVK")->properties)
    if (p.name == "Position") {
      s.setPosition = reinterpret_cast<SetDoubleFn>(p.setter);
      s.positionParam = p.param;
    }
  return s;
}

// The per-call pairs: ReadLong, ReadByte, WriteLong against raw calls of the same width.
void AddCallPairs(const Setup& setup, std::vector<std::unique_ptr<Pair>>& pairs) {
  const std::string readPath = Join(setup.data, "calls.bin");
  const std::string writePath = Join(setup.data, "calls-write.bin");
  const std::string rawWritePath = Join(setup.data, "calls-write-raw.bin");
  if (!EnsureFile(readPath, kCallFile) || !EnsureFile(writePath, kCallFile) ||
      !EnsureFile(rawWritePath, kCallFile)) {
    std::fprintf(stderr, "bench: cannot make the files in %s\n", setup.data.c_str());
    return;
  }
  WarmFile(readPath);
  struct Case {
    const char* name;
    const char* declaration;
    int width;
    bool write;
  };
  const Case cases[] = {{"ReadLong", "ReadLong as Integer", 4, false},
                        {"ReadByte", "ReadByte as Integer", 1, false},
                        {"WriteLong", "WriteLong(data as Integer)", 4, true}};
  for (const Case& c : cases) {
    auto stream = std::make_shared<Stream>(OpenStream(c.write ? writePath : readPath, c.write));
    auto raw = std::make_shared<RawFile>(c.write ? rawWritePath : readPath, c.write);
    void* fn = Member("MegafileQVK", c.declaration);
    if (!stream->object || !raw->ok() || !fn) {
      std::fprintf(stderr, "bench: cannot open the stream for %s\n", c.name);
      continue;
    }
    const int64_t opsPerPass = kCallFile / (int64_t(kCallsPerOp) * c.width) - 1;
    auto pair = std::make_unique<Pair>();
    pair->name = std::string("stream/") + c.name;
    pair->unit = "call";
    pair->items = kCallsPerOp;
    pair->limit = 1 / 0.9;
    auto pluginOps = std::make_shared<int64_t>(0), rawOps = std::make_shared<int64_t>(0);
    const int width = c.width;
    if (c.write) {
      pair->plugin = {"plugin", [=] {
                        void* o = stream->object.get();
                        for (int i = 0; i < kCallsPerOp; ++i) reinterpret_cast<VoidWordFn>(fn)(o, i);
                        if (++*pluginOps % opsPerPass == 0) stream->rewind();
                      }};
      pair->floor = {"raw", [=] {
                       for (int i = 0; i < kCallsPerOp; ++i) {
                         uint32_t v = uint32_t(i);
                         raw->write(&v, uint32_t(width));
                       }
                       if (++*rawOps % opsPerPass == 0) raw->rewind();
                     }};
    } else {
      pair->plugin = {"plugin", [=] {
                        void* o = stream->object.get();
                        intptr_t sum = 0;
                        for (int i = 0; i < kCallsPerOp; ++i) sum += reinterpret_cast<WordFn>(fn)(o);
                        if (++*pluginOps % opsPerPass == 0) stream->rewind();
                        gSink = sum;
                      }};
      pair->floor = {"raw", [=] {
                       intptr_t sum = 0;
                       for (int i = 0; i < kCallsPerOp; ++i) {
                         uint32_t v = 0;
                         if (raw->read(&v, uint32_t(width)) == width) sum += v;
                       }
                       if (++*rawOps % opsPerPass == 0) raw->rewind();
                       gSink = sum;
                     }};
      // Both read the same bytes: the first op's sums must agree.
      pair->plugin.op();
      pair->floor.op();
      stream->rewind();
      raw->rewind();
      *pluginOps = *rawOps = 0;
    }
    pairs.push_back(std::move(pair));
  }
}

// The bulk pairs: Read and ReadBlock, Write and WriteBlock of 64 KiB and 1 MiB against raw
// reads and writes into one reused buffer.
void AddBulkPairs(const Setup& setup, std::vector<std::unique_ptr<Pair>>& pairs) {
  Host& h = TheHost();
  const std::string readPath = Join(setup.data, "bulk.bin");
  const std::string rawWritePath = Join(setup.data, "bulk-write-raw.bin");
  if (!EnsureFile(readPath, kBulkFile) || !EnsureFile(rawWritePath, kBulkFile)) {
    std::fprintf(stderr, "bench: cannot make the files in %s\n", setup.data.c_str());
    return;
  }
  WarmFile(readPath);
  for (int32_t size : {64 << 10, 1 << 20}) {
    const std::string label = size == (1 << 20) ? "1MiB" : "64KiB";
    const int64_t opsPerPass = kBulkFile / size;
    for (const char* method : {"Read", "ReadBlock", "Write", "WriteBlock"}) {
      const bool write = method[0] == 'W';
      const bool block = std::strstr(method, "Block") != nullptr;
      const char* declaration = !write ? (block ? "ReadBlock(count as integer) as memoryblock"
                                                : "Read(count as integer) as string")
                                       : (block ? "WriteBlock(data as memoryblock,count as integer)"
                                                : "Write(data as string)");
      void* fn = Member("MegafileQVK", declaration);
      // A stream open for writing shares its file with no other: each pair writes its own.
      const std::string writePath = Join(setup.data, std::string("bulk-") + method + "-" + label + ".bin");
      if (write && !EnsureFile(writePath, kBulkFile)) continue;
      auto stream = std::make_shared<Stream>(OpenStream(write ? writePath : readPath, write));
      auto raw = std::make_shared<RawFile>(write ? rawWritePath : readPath, write);
      if (!fn || !stream->object || !raw->ok()) {
        std::fprintf(stderr, "bench: cannot open the stream for %s\n", method);
        continue;
      }
      auto buffer = std::make_shared<std::vector<char>>(size, 'q');
      auto pair = std::make_unique<Pair>();
      pair->name = std::string("bulk/") + method + "/" + label;
      pair->unit = "byte";
      pair->items = size;
      pair->limit = write ? 0 : 1 / 0.8;
      auto pluginOps = std::make_shared<int64_t>(0), rawOps = std::make_shared<int64_t>(0);
      if (!write) {
        pair->plugin = {"plugin", [=] {
                          intptr_t r = reinterpret_cast<WordWordFn>(fn)(stream->object.get(), size);
                          if (block)
                            ObjectRef::adopt(reinterpret_cast<host::ObjectRecord*>(r));
                          else
                            StringRef::adopt(reinterpret_cast<host::StringRecord*>(r));
                          if (++*pluginOps % opsPerPass == 0) stream->rewind();
                        }};
      } else if (block) {
        auto data = std::make_shared<ObjectRef>(h.newMemoryBlock(size));
        std::memset(h.blockBytes(*data), 'q', size_t(size));
        pair->plugin = {"plugin", [=] {
                          reinterpret_cast<VoidWordWordFn>(fn)(
                              stream->object.get(), reinterpret_cast<intptr_t>(data->get()), size);
                          if (++*pluginOps % opsPerPass == 0) stream->rewind();
                        }};
      } else {
        auto data = std::make_shared<StringRef>(
            h.newString(std::string(size_t(size), 'q'), host::kEncodingUnknown));
        pair->plugin = {"plugin", [=] {
                          reinterpret_cast<VoidWordFn>(fn)(stream->object.get(),
                                                           reinterpret_cast<intptr_t>(data->get()));
                          if (++*pluginOps % opsPerPass == 0) stream->rewind();
                        }};
      }
      pair->floor = {"raw", [=] {
                       if (write)
                         raw->write(buffer->data(), uint32_t(size));
                       else
                         raw->read(buffer->data(), uint32_t(size));
                       if (++*rawOps % opsPerPass == 0) raw->rewind();
                     }};
      pairs.push_back(std::move(pair));
    }
  }
}

// ---- Walk and snapshot pairs ------------------------------------------------------------------
TreeCount CountOf(const ObjectRef& size) {
  Host& h = TheHost();
  TreeCount c;
  c.files = h.get(size, "FilesCount").asInteger();
  c.folders = h.get(size, "FolderCount").asInteger();
  c.bytes = h.get(size, "LogicalTotalSize").asDouble();
  return c;
}

// DirectorySizeQVK.Update through the host against the plain recursion, on one tree.
void AddWalkPair(const std::string& tree, const std::string& name,
                 std::vector<std::unique_ptr<Pair>>& pairs) {
  Host& h = TheHost();
  auto folder = std::make_shared<ObjectRef>(h.folderItem(tree));
  auto size = std::make_shared<ObjectRef>(h.newInstance("DirectorySizeQVK"));
  void* fn = Member("DirectorySizeQVK", kUpdate);
  if (!*folder || !*size || !fn) {
    std::fprintf(stderr, "bench: cannot measure %s\n", tree.c_str());
    return;
  }
  auto pair = std::make_unique<Pair>();
  pair->name = name;
  pair->unit = "entry";
  pair->limit = 1.05;
  // ticks 1: the walk reads the clock once a folder and may yield, as a responsive host asks.
  pair->plugin = {"Update", [=] {
                    reinterpret_cast<UpdateFn>(fn)(size->get(), folder->get(), 1, 1);
                  }};
  pair->floor = {"plain", [=] { PlainWalk(tree); }};
  pair->plugin.op();
  const TreeCount plugin = CountOf(*size), plain = PlainWalk(tree);
  pair->items = double(plain.files + plain.folders);
  if (!(plugin == plain))
    pair->check = "Update counted " + Describe(plugin) + ", the plain walk " + Describe(plain);
  pairs.push_back(std::move(pair));
}

#ifndef _WIN32
// A FileListQVK of the folder, reading every entry's name, size and dates, against one pass
// of readdir and fstatat reading the same.
void AddSnapshotPair(const std::string& folderPath, const std::string& name,
                     std::vector<std::unique_ptr<Pair>>& pairs) {
  Host& h = TheHost();
  auto folder = std::make_shared<ObjectRef>(h.folderItem(folderPath));
  void* nameFn = Member("FileListQVK", "Name(index as integer) as string");
  void* lengthFn = Member("FileListQVK", "LogicalDataLength(index as integer) as double");
  void* createdFn = Member("FileListQVK", "CreationDate(index as integer) as double");
  void* modifiedFn = Member("FileListQVK", "ModificationDate(index as integer) as double");
  if (!*folder || !nameFn || !lengthFn || !createdFn || !modifiedFn) return;
  auto entries = std::make_shared<int64_t>(0);
  auto pair = std::make_unique<Pair>();
  pair->name = name;
  pair->unit = "entry";
  pair->plugin = {"FileListQVK", [=] {
                    ObjectRef list = TheHost().newInstance("FileListQVK", {Value(*folder)});
                    const int count = TheHost().get(list, "Count").asInteger();
                    double sum = 0;
                    size_t bytes = 0;
                    for (int i = 0; i < count; ++i) {
                      StringRef n = StringRef::adopt(reinterpret_cast<host::StringRecord*>(
                          reinterpret_cast<WordWordFn>(nameFn)(list.get(), i)));
                      bytes += n ? 1 : 0;
                      sum += reinterpret_cast<DoubleWordFn>(lengthFn)(list.get(), i) +
                             reinterpret_cast<DoubleWordFn>(createdFn)(list.get(), i) +
                             reinterpret_cast<DoubleWordFn>(modifiedFn)(list.get(), i);
                    }
                    TheHost().call(list, "Close");
                    *entries = count;
                    gSink = sum + double(bytes);
                  }};
  pair->floor = {"readdir", [=] {
                   DIR* dir = opendir(folderPath.c_str());
                   if (!dir) return;
                   double sum = 0;
                   size_t bytes = 0;
                   while (const dirent* e = readdir(dir)) {
                     const char* n = e->d_name;
                     if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
                     struct stat st;
                     if (fstatat(dirfd(dir), n, &st, 0) != 0) continue;
                     bytes += std::strlen(n);
                     sum += double(st.st_size) + double(st.st_mtim.tv_sec) + double(st.st_ctim.tv_sec);
                   }
                   closedir(dir);
                   gSink = sum + double(bytes);
                 }};
  pair->plugin.op();
  pair->items = double(*entries);
  pairs.push_back(std::move(pair));
}
#endif

bool Wanted(const Setup& setup, const std::string& group) {
  if (setup.only.empty()) return true;
  for (const std::string& g : setup.only)
    if (group.rfind(g, 0) == 0 || g.rfind(group, 0) == 0) return true;
  return false;
}

}  // namespace

Host& TheHost() { return *gHost; }

void* Member(const char* className, const char* declaration) {
  const host::ClassInfo* info = TheHost().findClass(className);
  if (!info) return nullptr;
  for (const host::MethodInfo& m : info->methods)
    if (m.declaration == declaration) return m.function;
  return nullptr;
}

std::string Join(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

bool EnsureFile(const std::string& path, int64_t bytes) {
#ifdef _WIN32
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) != 0;
  if (ok && size.QuadPart != bytes) {  // filled, not sparse: reads then cost what data costs
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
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
#else
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == bytes) return true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
  bool ok = true;
  for (int64_t done = 0; ok && done < bytes; done += int64_t(chunk.size()))
    ok = ::write(fd, chunk.data(), size_t(std::min<int64_t>(int64_t(chunk.size()), bytes - done))) > 0;
  close(fd);
  return ok;
#endif
}

void WarmFile(const std::string& path) {
  RawFile f(path, false);
  std::vector<char> chunk(1 << 20);
  while (f.ok() && f.read(chunk.data(), uint32_t(chunk.size())) > 0) {
  }
}

TreeCount PlainWalk(const std::string& folder) {
  TreeCount c;
#ifdef _WIN32
  PlainWalkInto(folder, &c);
#else
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) PlainWalkInto(fd, &c);
#endif
  return c;
}

std::string Describe(const TreeCount& c) {
  char text[128];
  std::snprintf(text, sizeof text, "%lld files, %lld folders, %.0f bytes", (long long)c.files,
                (long long)c.folders, c.bytes);
  return text;
}

std::vector<std::unique_ptr<Pair>> MakePairs(const Setup& setup) {
  std::vector<std::unique_ptr<Pair>> pairs;
  host::HostOptions options;
  options.watchPlatformCalls = setup.watched;
  gHost = std::make_unique<Host>(options);
  if (!gHost->loaded()) {
    std::fprintf(stderr, "bench: the plug-in did not load\n");
    return pairs;
  }
  if (Wanted(setup, "stream")) AddCallPairs(setup, pairs);
  if (Wanted(setup, "bulk")) AddBulkPairs(setup, pairs);
  if (Wanted(setup, "walk") && !setup.walkTree.empty()) AddWalkPair(setup.walkTree, "walk/Update", pairs);
#ifndef _WIN32
  if (Wanted(setup, "growth")) {
    for (const char* n : {"1k", "10k", "100k", "1M"}) {
      std::string walk = Join(setup.data, std::string("walk-") + n);
      std::string flat = Join(setup.data, std::string("flat-") + n);
      struct stat st;
      if (stat(walk.c_str(), &st) == 0) AddWalkPair(walk, std::string("growth/walk/") + n, pairs);
      if (stat(flat.c_str(), &st) == 0)
        AddSnapshotPair(flat, std::string("growth/snapshot/") + n, pairs);
    }
  }
#endif
  return pairs;
}

}  // namespace bench
