// The in-process comparisons: each pair does one piece of work the plug-in's way, through the
// host and the members it registered, and the floor: the least a program must do for the same
// work, with the passes the plug-in's design prescribes and no more (read(2), write(2),
// getdents64 and statx natively; ReadFile, WriteFile, FindFirstFileA/FindNextFileA on Windows:
// bench.h's system section). The per-call floors read into and write from page-aligned buffers
// that they keep; the bulk read floors take a fresh zero-filled block, read into it and copy
// out of it, as a Read must.
//
// Sections: the host and its bound members; stream pairs; bulk and copy pairs; walk and
// snapshot pairs; making the pairs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "bench/bench.h"

namespace bench {
namespace {

// Reads the file once, through the same calls on either system, so that its pages are in the
// cache.
void WarmFile(const std::string& path) {
  RawFile f(path, false);
  PageBuffer chunk(1 << 20, 0);
  while (f.ok() && f.read(chunk.data(), uint32_t(chunk.size())) > 0) {
  }
}

// Makes (or keeps) each file of `paths` at `bytes` and warms the first, which the pairs read;
// false, said on stderr, when one cannot be made.
bool MakeFiles(const Setup& setup, int64_t bytes, std::initializer_list<std::string> paths) {
  for (const std::string& path : paths)
    if (!EnsureFile(path, bytes)) {
      std::fprintf(stderr, "bench: cannot make the files in %s\n", setup.data.c_str());
      return false;
    }
  WarmFile(*paths.begin());
  return true;
}

using host::Host;
using host::ObjectRef;
using host::StringRef;
using host::Value;

std::unique_ptr<Host> gHost;
volatile double gSink;  // results kept, so that no side's work is optimized away

constexpr int kCallsPerOp = 1000;                  // per-call pairs: calls timed together
constexpr int64_t kCallFile = 16 << 20;            // bytes the per-call pairs go through
constexpr int64_t kBulkFile = int64_t(256) << 20;  // bytes the bulk pairs go through

const char kOpen[] = "OpenAsMegafileQVK(write as Boolean) as MegafileQVK";
const char kUpdate[] =
    "Update(folder as folderitem, recursive as boolean, ticks as integer) as boolean";
const char kReadBlock[] = "ReadBlock(count as integer) as memoryblock";
const char kWriteBlock[] = "WriteBlock(data as memoryblock,count as integer)";

// Handler types as the host calls them: plain cdecl, words and doubles.
using WordFn = intptr_t (*)(void*);
using VoidWordFn = void (*)(void*, intptr_t);
using WordWordFn = intptr_t (*)(void*, intptr_t);
using VoidWordWordFn = void (*)(void*, intptr_t, intptr_t);
using DoubleWordFn = double (*)(void*, intptr_t);
using UpdateFn = intptr_t (*)(void*, void*, intptr_t, intptr_t);
using SetDoubleFn = void (*)(void*, intptr_t, double);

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

// What the two sides of one per-call pair share: the stream and the raw file, the member, the
// width of a call, and how many ops go through the file before each side rewinds.
struct CallSides {
  std::shared_ptr<Stream> stream;
  std::shared_ptr<RawFile> raw;
  void* fn = nullptr;
  int width = 0;
  int64_t opsPerPass = 0;
  std::shared_ptr<int64_t> pluginOps = std::make_shared<int64_t>(0);
  std::shared_ptr<int64_t> rawOps = std::make_shared<int64_t>(0);
  std::shared_ptr<PageBuffer> buffer = std::make_shared<PageBuffer>(4096, 0);  // the raw bytes
};

// WriteLong against write(2) of the same big-endian bytes.
void SetWriteSides(Pair& pair, const CallSides& s) {
  pair.plugin = {"plugin", [=] {
                   void* o = s.stream->object.get();
                   for (int i = 0; i < kCallsPerOp; ++i) reinterpret_cast<VoidWordFn>(s.fn)(o, i);
                   if (++*s.pluginOps % s.opsPerPass == 0) s.stream->rewind();
                 }};
  pair.floor = {"raw", [=] {
                  unsigned char* bytes = reinterpret_cast<unsigned char*>(s.buffer->data());
                  for (int i = 0; i < kCallsPerOp; ++i) {
                    for (int b = 0; b < s.width; ++b)  // big-endian, as the stream writes
                      bytes[b] = static_cast<unsigned char>(uint32_t(i) >> (8 * (s.width - 1 - b)));
                    s.raw->write(bytes, uint32_t(s.width));
                  }
                  if (++*s.rawOps % s.opsPerPass == 0) s.raw->rewind();
                }};
}

// ReadLong or ReadByte against read(2) of the same width; both read the same bytes, so the
// first op's sums must agree.
void SetReadSides(Pair& pair, const CallSides& s) {
  auto sums = std::make_shared<std::pair<intptr_t, intptr_t>>();
  pair.plugin = {"plugin", [=] {
                   void* o = s.stream->object.get();
                   intptr_t sum = 0;
                   for (int i = 0; i < kCallsPerOp; ++i)  // an Integer is 32 bits wide
                     sum += static_cast<int32_t>(reinterpret_cast<WordFn>(s.fn)(o));
                   if (++*s.pluginOps % s.opsPerPass == 0) s.stream->rewind();
                   sums->first = sum;
                 }};
  pair.floor = {"raw", [=] {
                  const unsigned char* bytes = reinterpret_cast<unsigned char*>(s.buffer->data());
                  intptr_t sum = 0;
                  for (int i = 0; i < kCallsPerOp; ++i) {
                    if (s.raw->read(s.buffer->data(), uint32_t(s.width)) != s.width) continue;
                    uint32_t v = 0;
                    for (int b = 0; b < s.width; ++b) v = v << 8 | bytes[b];  // big-endian
                    sum += static_cast<int32_t>(v);
                  }
                  if (++*s.rawOps % s.opsPerPass == 0) s.raw->rewind();
                  sums->second = sum;
                }};
  pair.plugin.op();
  pair.floor.op();
  if (sums->first != sums->second)
    pair.check = "the first 1,000 calls summed to " + std::to_string(sums->first) +
                 ", the raw reads to " + std::to_string(sums->second);
  s.stream->rewind();
  s.raw->rewind();
  *s.pluginOps = *s.rawOps = 0;
}

// The per-call pairs: ReadLong, ReadByte, WriteLong against raw calls of the same width.
void AddCallPairs(const Setup& setup, std::vector<std::unique_ptr<Pair>>& pairs) {
  const std::string readPath = Join(setup.data, "calls.bin");
  const std::string writePath = Join(setup.data, "calls-write.bin");
  const std::string rawWritePath = Join(setup.data, "calls-write-raw.bin");
  if (!MakeFiles(setup, kCallFile, {readPath, writePath, rawWritePath})) return;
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
    CallSides s;
    s.stream = std::make_shared<Stream>(OpenStream(c.write ? writePath : readPath, c.write));
    s.raw = std::make_shared<RawFile>(c.write ? rawWritePath : readPath, c.write);
    s.fn = Member("MegafileQVK", c.declaration);
    if (!s.stream->object || !s.raw->ok() || !s.fn) {
      std::fprintf(stderr, "bench: cannot open the stream for %s\n", c.name);
      continue;
    }
    s.width = c.width;
    s.opsPerPass = kCallFile / (int64_t(kCallsPerOp) * c.width) - 1;
    auto pair = std::make_unique<Pair>();
    pair->name = std::string("stream/") + c.name;
    pair->kind = "call";
    pair->unit = "call";
    pair->items = kCallsPerOp;
    pair->limit = 1.10;
    if (c.write)
      SetWriteSides(*pair, s);
    else
      SetReadSides(*pair, s);
    pairs.push_back(std::move(pair));
  }
}

// The plug-in's side of a bulk pair: `method` of `size` bytes a call; a write writes a block
// or a string of 'q's.
Side BulkPluginSide(const char* method, void* fn, std::shared_ptr<Stream> stream, int32_t size,
                    int64_t opsPerPass) {
  Host& h = TheHost();
  const bool write = method[0] == 'W';
  const bool block = std::strstr(method, "Block") != nullptr;
  auto ops = std::make_shared<int64_t>(0);
  auto rewind = [=] {
    if (++*ops % opsPerPass == 0) stream->rewind();
  };
  if (!write)
    return {"plugin", [=] {
              intptr_t r = reinterpret_cast<WordWordFn>(fn)(stream->object.get(), size);
              if (block)
                ObjectRef::adopt(reinterpret_cast<host::ObjectRecord*>(r));
              else
                StringRef::adopt(reinterpret_cast<host::StringRecord*>(r));
              rewind();
            }};
  if (block) {
    auto data = std::make_shared<ObjectRef>(h.newMemoryBlock(size));
    std::memset(h.blockBytes(*data), 'q', size_t(size));
    return {"plugin", [=] {
              reinterpret_cast<VoidWordWordFn>(fn)(stream->object.get(),
                                                   reinterpret_cast<intptr_t>(data->get()), size);
              rewind();
            }};
  }
  auto data = std::make_shared<StringRef>(
      h.newString(std::string(size_t(size), 'q'), host::kEncodingUnknown));
  return {"plugin", [=] {
            reinterpret_cast<VoidWordFn>(fn)(stream->object.get(),
                                             reinterpret_cast<intptr_t>(data->get()));
            rewind();
          }};
}

// The floor of a bulk pair: a write from one kept buffer, or a read's passes: a fresh
// zero-filled block, the read, and what every caller of the host pays to be given the bytes,
// through the host's own entries as the plug-in calls them: the host's string made of them
// (REALBuildString) for Read, the host's new memory block, zero-filled (newMemoryBlock), and the
// copy into it (memoryBlockGetPtr) for ReadBlock.
Side BulkFloor(bool write, bool block, std::shared_ptr<RawFile> raw, int32_t size,
               int64_t opsPerPass) {
  auto buffer = std::make_shared<PageBuffer>(size_t(size), 'q');
  auto ops = std::make_shared<int64_t>(0);
  using BuildString = host::StringRecord* (*)(const void*, int32_t);
  using NewBlock = host::ObjectRecord* (*)(int32_t);
  using BlockBytes = void* (*)(host::ObjectRecord*);
  const auto buildString = reinterpret_cast<BuildString>(TheHost().entry("REALBuildString"));
  const auto newBlock = reinterpret_cast<NewBlock>(TheHost().entry("newMemoryBlock"));
  const auto blockBytes = reinterpret_cast<BlockBytes>(TheHost().entry("memoryBlockGetPtr"));
  if (write)
    return {"raw", [=] {
              raw->write(buffer->data(), uint32_t(size));
              if (++*ops % opsPerPass == 0) raw->rewind();
            }};
  return {"passes", [=] {
            void* fresh = FreshZeroFilled(size_t(size));
            const int64_t got = raw->read(fresh, uint32_t(size));
            if (got > 0 && block) {
              ObjectRef given = ObjectRef::adopt(newBlock(int32_t(got)));
              std::memcpy(blockBytes(given.get()), fresh, size_t(got));
            } else if (got > 0) {
              StringRef given = StringRef::adopt(buildString(fresh, int32_t(got)));
            }
            FreeFresh(fresh);
            if (++*ops % opsPerPass == 0) raw->rewind();
          }};
}

// The bulk pairs: Read and ReadBlock of 4 KiB, 64 KiB, 1 MiB and 16 MiB against their passes,
// Write and WriteBlock against raw writes from one kept buffer.
void AddBulkPairs(const Setup& setup, std::vector<std::unique_ptr<Pair>>& pairs) {
  const std::string readPath = Join(setup.data, "bulk.bin");
  const std::string rawWritePath = Join(setup.data, "bulk-write-raw.bin");
  if (!MakeFiles(setup, kBulkFile, {readPath, rawWritePath})) return;
  for (int32_t size : {4 << 10, 64 << 10, 1 << 20, 16 << 20}) {
    const std::string label =
        size >= (1 << 20) ? std::to_string(size >> 20) + "MiB" : std::to_string(size >> 10) + "KiB";
    for (const char* method : {"Read", "ReadBlock", "Write", "WriteBlock"}) {
      const bool write = method[0] == 'W';
      const bool block = std::strstr(method, "Block") != nullptr;
      const char* declaration = !write ? (block ? kReadBlock : "Read(count as integer) as string")
                                       : (block ? kWriteBlock : "Write(data as string)");
      void* fn = Member("MegafileQVK", declaration);
      // A stream open for writing shares its file with no other: each pair writes its own.
      const std::string writePath =
          Join(setup.data, std::string("bulk-") + method + "-" + label + ".bin");
      if (write && !EnsureFile(writePath, kBulkFile)) continue;
      auto stream = std::make_shared<Stream>(OpenStream(write ? writePath : readPath, write));
      auto raw = std::make_shared<RawFile>(write ? rawWritePath : readPath, write);
      if (!fn || !stream->object || !raw->ok()) {
        std::fprintf(stderr, "bench: cannot open the stream for %s\n", method);
        continue;
      }
      auto pair = std::make_unique<Pair>();
      pair->name = std::string("bulk/") + method + "/" + label;
      pair->kind = "bulk";
      pair->unit = "byte";
      pair->items = size;
      pair->limit = write ? 0 : size == (4 << 10) ? 1.15 : 1.10;
      pair->plugin = BulkPluginSide(method, fn, stream, size, kBulkFile / size);
      pair->floor = BulkFloor(write, block, raw, size, kBulkFile / size);
      pairs.push_back(std::move(pair));
    }
  }
}

// The copy pair: a block of 1 MiB read with ReadBlock and written with WriteBlock, as qvk copy
// copies, against read(2) and write(2) of 1 MiB through one kept buffer, as dd bs=1M copies.
// Each side overwrites a file of its own of the source's size. It has no goal of its own: the
// copy's goal is qvk copy's against dd as whole processes, and what the ratio here shows above
// the bulk pairs' is the passes a ReadBlock makes (see those).
void AddCopyPair(const Setup& setup, std::vector<std::unique_ptr<Pair>>& pairs) {
  constexpr int32_t kBlock = 1 << 20;
  const std::string source = Join(setup.data, "bulk.bin");
  const std::string pluginTarget = Join(setup.data, "copy-plugin.bin");
  const std::string rawTarget = Join(setup.data, "copy-raw.bin");
  if (!MakeFiles(setup, kBulkFile, {source, pluginTarget, rawTarget})) return;
  void* readBlock = Member("MegafileQVK", kReadBlock);
  void* writeBlock = Member("MegafileQVK", kWriteBlock);
  auto in = std::make_shared<Stream>(OpenStream(source, false));
  auto out = std::make_shared<Stream>(OpenStream(pluginTarget, true));
  auto rawIn = std::make_shared<RawFile>(source, false);
  auto rawOut = std::make_shared<RawFile>(rawTarget, true);
  if (!readBlock || !writeBlock || !in->object || !out->object || !rawIn->ok() || !rawOut->ok()) {
    std::fprintf(stderr, "bench: cannot open the files of the copy pair\n");
    return;
  }
  auto buffer = std::make_shared<PageBuffer>(size_t(kBlock), 0);
  const int64_t opsPerPass = kBulkFile / kBlock;
  auto pluginOps = std::make_shared<int64_t>(0), rawOps = std::make_shared<int64_t>(0);
  auto pair = std::make_unique<Pair>();
  pair->name = "copy/1MiB";
  pair->kind = "copy";
  pair->unit = "byte";
  pair->items = kBlock;
  pair->limit = 0;
  pair->plugin = {"plugin", [=] {
                    auto* block = reinterpret_cast<host::ObjectRecord*>(
                        reinterpret_cast<WordWordFn>(readBlock)(in->object.get(), kBlock));
                    ObjectRef held = ObjectRef::adopt(block);
                    reinterpret_cast<VoidWordWordFn>(writeBlock)(
                        out->object.get(), reinterpret_cast<intptr_t>(block), kBlock);
                    if (++*pluginOps % opsPerPass == 0) {
                      in->rewind();
                      out->rewind();
                    }
                  }};
  pair->floor = {"raw", [=] {
                   const int64_t got = rawIn->read(buffer->data(), uint32_t(kBlock));
                   if (got > 0) rawOut->write(buffer->data(), uint32_t(got));
                   if (++*rawOps % opsPerPass == 0) {
                     rawIn->rewind();
                     rawOut->rewind();
                   }
                 }};
  pairs.push_back(std::move(pair));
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
void AddWalkPair(const std::string& tree, const std::string& name, const std::string& kind,
                 double limit, std::vector<std::unique_ptr<Pair>>& pairs) {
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
  pair->kind = kind;
  pair->unit = "entry";
  pair->limit = limit;
  // ticks 1: the walk reads the clock once a folder and may yield, as a responsive host asks.
  pair->plugin = {"Update",
                  [=] { reinterpret_cast<UpdateFn>(fn)(size->get(), folder->get(), 1, 1); }};
  pair->floor = {"bare-walk", [=] { PlainWalk(tree); }};
  pair->plugin.op();
  const TreeCount plugin = CountOf(*size), plain = PlainWalk(tree);
  pair->items = double(plain.files + plain.folders);
  if (!(plugin == plain))
    pair->check = "Update counted " + Describe(plugin) + ", the plain walk " + Describe(plain);
  pairs.push_back(std::move(pair));
}

// A FileListQVK of the folder, reading every entry's name, size and dates, against the
// file-list floor (PlainSnapshot): the count pass, the block of records, the fill pass.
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
  pair->kind = "snapshot";
  pair->unit = "entry";
  pair->limit = 1.25;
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
  pair->floor = {"passes-and-block", [=] {
                   double sum = 0;
                   PlainSnapshot(folderPath, &sum);
                   gSink = sum;
                 }};
  pair->plugin.op();
  pair->items = double(*entries);
  pairs.push_back(std::move(pair));
}

// ---- Open pairs -----------------------------------------------------------------------------
// The paths of a folder's files, sorted; none when it cannot be listed.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) names.push_back(Join(folder, e.path().filename().string()));
  std::sort(names.begin(), names.end());
  return names;
}

// Opening and closing: a stream opened for reading through the folder item method and closed
// (the folder item made once) against the system's open and close of the file (open(2) and
// close(2) natively, CreateFileA and CloseHandle on Windows); and a job over every file of a
// flat folder of 10,000, each opened, read for 4 KiB (Read) and closed, against the same through
// the system's calls (the folder items made once): a floor below `cat`'s, which also starts a
// process and writes the bytes out.
void AddOpenPairs(const Setup& setup, std::vector<std::unique_ptr<Pair>>& pairs) {
  Host& h = TheHost();
  void* closeFn = Member("MegafileQVK", "Close");
  void* readFn = Member("MegafileQVK", "Read(count as integer) as string");
  const std::string one = Join(setup.data, "open.bin");
  if (!closeFn || !readFn || !MakeFiles(setup, 4096, {one})) return;
  auto item = std::make_shared<ObjectRef>(h.folderItem(one));
  auto pair = std::make_unique<Pair>();
  pair->name = "open/OpenClose";
  pair->kind = "open";
  pair->unit = "call";
  pair->limit = 3.0;
  pair->plugin = {"plugin", [=] {
                    ObjectRef s = TheHost().call(*item, kOpen, {Value(false)}).object;
                    if (s) reinterpret_cast<void (*)(void*)>(closeFn)(s.get());
                  }};
  pair->floor = {"raw", [=] { RawFile f(one, false); }};
  pairs.push_back(std::move(pair));

  const std::string folder = Join(setup.data, "flat-10k");
  auto names = std::make_shared<std::vector<std::string>>(FileNames(folder));
  if (names->empty()) return;
  auto items = std::make_shared<std::vector<ObjectRef>>();
  for (const std::string& n : *names) items->push_back(h.folderItem(n));
  auto buffer = std::make_shared<PageBuffer>(4096, 0);
  auto job = std::make_unique<Pair>();
  job->name = "open/flat-10k files, Read(4096) each";
  job->kind = "open";
  job->unit = "file";
  job->items = double(names->size());
  job->limit = 0;  // the goal is the whole process's, against cat (bench/run.py)
  job->plugin = {"plugin", [=] {
                   for (const ObjectRef& i : *items) {
                     ObjectRef s = TheHost().call(i, kOpen, {Value(false)}).object;
                     if (!s) continue;
                     StringRef text = StringRef::adopt(reinterpret_cast<host::StringRecord*>(
                         reinterpret_cast<WordWordFn>(readFn)(s.get(), 4096)));
                     gSink = text ? 1 : 0;
                     reinterpret_cast<void (*)(void*)>(closeFn)(s.get());
                   }
                 }};
  job->floor = {"raw", [=] {
                  for (const std::string& n : *names) {
                    RawFile f(n, false);
                    gSink = double(f.read(buffer->data(), 4096));
                  }
                }};
  pairs.push_back(std::move(job));
}

bool Wanted(const Setup& setup, const std::string& group) {
  if (setup.only.empty()) return true;
  for (const std::string& g : setup.only)
    if (group.rfind(g, 0) == 0 || g.rfind(group, 0) == 0) return true;
  return false;
}

}  // namespace

// ---- Making the pairs -----------------------------------------------------------------------
Host& TheHost() { return *gHost; }

void* Member(const char* className, const char* declaration) {
  const host::ClassInfo* info = TheHost().findClass(className);
  if (!info) return nullptr;
  for (const host::MethodInfo& m : info->methods)
    if (m.declaration == declaration) return m.function;
  return nullptr;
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
  if (Wanted(setup, "copy")) AddCopyPair(setup, pairs);
  if (Wanted(setup, "open")) AddOpenPairs(setup, pairs);
  if (Wanted(setup, "walk") && !setup.walkTree.empty())
    AddWalkPair(setup.walkTree, "walk/Update", "walk", 1.10, pairs);
  if (Wanted(setup, "growth")) {
    for (const char* n : {"1k", "10k", "100k", "1M"}) {
      std::string walk = Join(setup.data, std::string("walk-") + n);
      std::string flat = Join(setup.data, std::string("flat-") + n);
      if (Exists(walk)) AddWalkPair(walk, std::string("growth/walk/") + n, "growth", 0, pairs);
      if (Exists(flat)) AddSnapshotPair(flat, std::string("growth/snapshot/") + n, pairs);
    }
  }
  return pairs;
}

}  // namespace bench
