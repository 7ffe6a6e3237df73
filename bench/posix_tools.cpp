// The native build's helpers for the driver (scripts/bench): generating the trees, a snapshot
// printed as find prints it (for the whole-process comparison), and the memory figures.
//
// Sections: trees; the floors as processes; the snapshot as a process; memory.
#include "bench/posix_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/bench.h"
#include "host/platform_calls.h"
#include "platform/win32.h"

namespace bench {
namespace {

using host::Host;
using host::ObjectRef;
using host::StringRef;
using host::Value;

// ---- Trees --------------------------------------------------------------------------------
// A file of `size` bytes whose blocks are not written: the walk reads sizes, not data.
bool MakeFile(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = size == 0 || ftruncate(fd, size) == 0;
  close(fd);
  return ok;
}

off_t SizeOf(long i) { return off_t((uint64_t(i) * 2654435761u) % 65536); }

}  // namespace

// `files` files spread evenly over `folders` folders: about the square root of them at the top,
// the rest one level below; one file in ten and one folder in fifty hidden (a name beginning
// with a dot). With no folders, every file lies in `root` itself.
int MakeTree(const std::string& root, long files, long folders) {
  if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  std::vector<std::string> places;
  if (folders == 0) places.push_back(root);
  long top = 1;
  while (top * top < folders) ++top;
  for (long t = 0; t < top && long(places.size()) < folders; ++t) {
    std::string dir = root + "/" + (t % 50 == 49 ? "." : "") + "d" + std::to_string(t);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return 1;
    places.push_back(dir);
    for (long s = 0; s < top - 1 && long(places.size()) < folders; ++s) {
      std::string sub = dir + "/" + (s % 50 == 17 ? "." : "") + "s" + std::to_string(s);
      if (mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) return 1;
      places.push_back(sub);
    }
  }
  for (long i = 0; i < files; ++i) {
    const std::string& dir = places[size_t(i) % places.size()];
    std::string name = dir + "/" + (i % 10 == 3 ? ".f" : "f") + std::to_string(i) + ".dat";
    if (!MakeFile(name, SizeOf(i))) return 1;
  }
  return 0;
}

// A chain of `depth` nested folders, each holding one file: a tree whose depth alone grows.
int MakeChain(const std::string& root, int depth) {
  std::string dir = root;
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  for (int d = 0; d < depth; ++d) {
    dir += "/c";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return 1;
    if (!MakeFile(dir + "/f.dat", SizeOf(d))) return 1;
  }
  return 0;
}

// ---- The floors as processes ---------------------------------------------------------------
int StatxWalk(const std::string& root) {
  const TreeCount c = PlainWalk(root);
  std::printf("%s\n", Describe(c).c_str());
  return 0;
}

int PrintSnapshotFloor(const std::string& folder) {
  double sink = 0;
  std::string lines;
  PlainSnapshot(folder, &sink, &lines);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  return sink < 0 ? 1 : 0;
}

// ---- The snapshot as a process --------------------------------------------------------------
// A FileListQVK of `folder`, printing each entry's name, size and modification time in
// seconds, as `find -printf '%f %s %T@\n'` does; the creation date is read too.
int ReadEach(const std::string& folder) {
  host::HostOptions options;
  options.watchPlatformCalls = false;
  Host h(options);
  if (!h.loaded()) return 2;
  const host::ClassInfo* info = h.findClass("MegafileQVK");
  void *read = nullptr, *close = nullptr;
  for (const host::MethodInfo& m : info->methods) {
    if (m.declaration == "Read(count as integer) as string") read = m.function;
    if (m.declaration == "Close") close = m.function;
  }
  DIR* d = opendir(folder.c_str());
  if (!d || !read || !close) return 2;
  size_t bytes = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ObjectRef item = h.folderItem(folder + "/" + e->d_name);
    ObjectRef s =
        h.call(item, "OpenAsMegafileQVK(write as Boolean) as MegafileQVK", {Value(false)}).object;
    if (!s) return 1;
    StringRef text = StringRef::adopt(reinterpret_cast<host::StringRecord*>(
        reinterpret_cast<intptr_t (*)(void*, intptr_t)>(read)(s.get(), 4096)));
    bytes += text.bytes().size();
    reinterpret_cast<void (*)(void*)>(close)(s.get());
  }
  closedir(d);
  std::printf("%zu\n", bytes);
  return 0;
}

int PrintSnapshot(const std::string& folder) {
  host::HostOptions options;
  options.watchPlatformCalls = false;
  Host h(options);
  if (!h.loaded()) return 2;
  ObjectRef item = h.folderItem(folder);
  ObjectRef list = h.newInstance("FileListQVK", {Value(item)});
  using WordWordFn = intptr_t (*)(void*, intptr_t);
  using DoubleWordFn = double (*)(void*, intptr_t);
  const host::ClassInfo* info = h.findClass("FileListQVK");
  auto member = [&](const char* declaration) -> void* {
    for (const host::MethodInfo& m : info->methods)
      if (m.declaration == declaration) return m.function;
    return nullptr;
  };
  auto name = reinterpret_cast<WordWordFn>(member("Name(index as integer) as string"));
  auto length =
      reinterpret_cast<DoubleWordFn>(member("LogicalDataLength(index as integer) as double"));
  auto created = reinterpret_cast<DoubleWordFn>(member("CreationDate(index as integer) as double"));
  auto modified =
      reinterpret_cast<DoubleWordFn>(member("ModificationDate(index as integer) as double"));
  const int count = h.get(list, "Count").asInteger();
  double sink = 0;
  std::string out;  // written in blocks, as find writes
  auto number = [&](double v) {
    char digits[32];
    auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(v)).ptr;
    out.append(digits, end);
  };
  for (int i = 0; i < count; ++i) {
    StringRef text = StringRef::adopt(reinterpret_cast<host::StringRecord*>(name(list.get(), i)));
    out += text.bytes();
    out += ' ';
    number(length(list.get(), i));
    out += ' ';
    number(modified(list.get(), i));
    out += '\n';
    sink += created(list.get(), i);
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  h.call(list, "Close");
  return sink < 0 ? 1 : 0;
}

// ---- Memory -----------------------------------------------------------------------------------
namespace {

struct Account {
  std::map<void*, size_t> blocks;  // live GlobalAlloc blocks
  size_t live = 0, peak = 0;       // bytes
  int searches = 0, peakSearches = 0, baseSearches = 0;
};
Account gAccount;

HGLOBAL WINAPI CountingAlloc(DWORD flags, SIZE_T bytes) {
  auto original = reinterpret_cast<HGLOBAL(WINAPI*)(DWORD, SIZE_T)>(
      TheHost().platform().original(host::Call::GlobalAlloc));
  HGLOBAL p = original(flags, bytes);
  if (p) {
    gAccount.blocks[p] = bytes;
    gAccount.live += bytes;
    gAccount.peak = std::max(gAccount.peak, gAccount.live);
  }
  return p;
}

HGLOBAL WINAPI CountingFree(HGLOBAL memory) {
  auto original = reinterpret_cast<HGLOBAL(WINAPI*)(HGLOBAL)>(
      TheHost().platform().original(host::Call::GlobalFree));
  auto it = gAccount.blocks.find(memory);
  if (it != gAccount.blocks.end()) {
    gAccount.live -= it->second;
    gAccount.blocks.erase(it);
  }
  return original(memory);
}

HANDLE WINAPI CountingFindFirst(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  auto original = reinterpret_cast<HANDLE(WINAPI*)(LPCSTR, WIN32_FIND_DATAA*)>(
      TheHost().platform().original(host::Call::FindFirstFileA));
  HANDLE h = original(pattern, found);
  if (h != INVALID_HANDLE_VALUE && h) {
    ++gAccount.searches;
    gAccount.peakSearches = std::max(gAccount.peakSearches, gAccount.searches);
  }
  return h;
}

HANDLE WINAPI CountingFindFirstW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
  auto original = reinterpret_cast<HANDLE(WINAPI*)(LPCWSTR, WIN32_FIND_DATAW*)>(
      TheHost().platform().original(host::Call::FindFirstFileW));
  HANDLE h = original(pattern, found);
  if (h != INVALID_HANDLE_VALUE && h) {
    ++gAccount.searches;
    gAccount.peakSearches = std::max(gAccount.peakSearches, gAccount.searches);
  }
  return h;
}

BOOL WINAPI CountingFindClose(HANDLE search) {
  auto original =
      reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(TheHost().platform().original(host::Call::FindClose));
  --gAccount.searches;
  return original(search);
}

void ResetAccount() {
  gAccount.peak = gAccount.live;
  gAccount.peakSearches = gAccount.baseSearches = gAccount.searches;
}

// The process's resident set and its high-water mark, in bytes; the mark can be reset.
long StatusField(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field))) * 1024;
  return -1;
}
void ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

void PrintMemory(const char* what, const std::string& name, double entries, double depth,
                 long rssGrowth) {
  nlohmann::ordered_json line = {{"memory", what},
                                 {"case", name},
                                 {"entries", entries},
                                 {"depth", depth},
                                 {"global_peak", gAccount.peak},
                                 {"searches_peak", gAccount.peakSearches - gAccount.baseSearches},
                                 {"rss_growth", rssGrowth}};
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// A snapshot's peak for each flat folder there is.
void PrintSnapshotMemory(Host& h, const std::string& data) {
  for (const char* n : {"1k", "10k", "100k", "1M"}) {
    const std::string path = Join(data, std::string("flat-") + n);
    if (!Exists(path)) continue;
    ObjectRef item = h.folderItem(path);
    ResetAccount();
    ResetPeak();
    const long before = StatusField("VmRSS:");
    ObjectRef list = h.newInstance("FileListQVK", {Value(item)});
    const long growth = StatusField("VmHWM:") - before;
    const double count = h.get(list, "Count").asInteger();
    PrintMemory("snapshot", n, count, 1, growth);
    h.call(list, "Close");
  }
}

// A walk's peak on the tree at `path`, if there is one, `depth` folders deep.
void PrintWalkMemory(Host& h, const std::string& path, const std::string& name, double depth) {
  const char kUpdate[] =
      "Update(folder as folderitem, recursive as boolean, ticks as integer) as boolean";
  if (!Exists(path)) return;
  ObjectRef item = h.folderItem(path);
  ObjectRef size = h.newInstance("DirectorySizeQVK");
  ResetAccount();
  ResetPeak();
  const long before = StatusField("VmRSS:");
  h.call(size, kUpdate, {Value(item), Value(true), Value(0)});
  const long growth = StatusField("VmHWM:") - before;
  PrintMemory("walk", name, h.get(size, "ItemCount").asInteger(), depth, growth);
  h.call(size, "Close");
}

// The peak of one Read of 1, 16 and 64 MiB from the bulk file, if there is one.
void PrintReadMemory(Host& h, const std::string& data) {
  const std::string bulk = Join(data, "bulk.bin");
  if (!Exists(bulk)) return;
  ObjectRef item = h.folderItem(bulk);
  ObjectRef stream =
      h.call(item, "OpenAsMegafileQVK(write as Boolean) as MegafileQVK", {Value(false)}).object;
  for (int32_t count : {1 << 20, 16 << 20, 64 << 20}) {
    h.set(stream, "Position", Value(0.0));
    ResetAccount();
    ResetPeak();
    const long before = StatusField("VmRSS:");
    Value text = h.call(stream, "Read(count as integer) as string", {Value(count)});
    const long growth = StatusField("VmHWM:") - before;
    PrintMemory("read", std::to_string(count), count, 0, growth);
  }
  h.call(stream, "Close");
}

}  // namespace

// The memory figures, one line of JSON each: a snapshot's GlobalAlloc peak against the
// (Capacity + 10) records it should be; a walk's peak against the tree's size and depth; the
// peak of one Read(count).
int PrintMemoryFigures(const std::string& data) {
  Setup setup;
  setup.data = data;
  setup.only = {"none"};
  setup.watched = true;  // the replacements below need the host's wrappers
  MakePairs(setup);
  Host& h = TheHost();
  h.platform().replace(host::Call::GlobalAlloc, reinterpret_cast<void*>(&CountingAlloc));
  h.platform().replace(host::Call::GlobalFree, reinterpret_cast<void*>(&CountingFree));
  h.platform().replace(host::Call::FindFirstFileA, reinterpret_cast<void*>(&CountingFindFirst));
  h.platform().replace(host::Call::FindFirstFileW, reinterpret_cast<void*>(&CountingFindFirstW));
  h.platform().replace(host::Call::FindClose, reinterpret_cast<void*>(&CountingFindClose));
  PrintSnapshotMemory(h, data);
  for (const char* n : {"1k", "10k", "100k", "1M"})
    PrintWalkMemory(h, Join(data, std::string("walk-") + n), std::string("walk-") + n, 2);
  for (int depth : {8, 32, 96}) {
    const std::string name = "chain-" + std::to_string(depth);
    PrintWalkMemory(h, Join(data, name), name, depth);
  }
  PrintReadMemory(h, data);
  h.platform().clear();
  return 0;
}

}  // namespace bench
