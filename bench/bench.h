// What the benchmark programs share: the comparisons as pairs of sides, the one Host they run
// in, the plug-in's members bound once from its tables, as a compiled host program calls
// them, and what the floors ask of the system.
//
// A comparison is two sides doing the same work: the plug-in's way, through the host, and the
// floor, the plain system calls a program would make without the plug-in. Each side's `op` does
// one unit of work of `items` items (calls, bytes or entries); the timing methods (Google
// Benchmark natively, the alternating self-timer on both builds) divide by that.
//
// Sections: sides and pairs; the host and its bound members; the system; the floors made of its
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace bench {

// ---- Sides and pairs ------------------------------------------------------------------------
struct Side {
  std::string name;          // "plugin", "raw", ...
  std::function<void()> op;  // one unit of work
};

struct Pair {
  std::string name;    // "stream/ReadLong"
  std::string kind;    // what is compared: "call", "bulk", "copy", "walk", "snapshot"
  std::string unit;    // what an item is: "call", "byte" or "entry"
  double items = 1;    // items in one op
  double limit = 0;    // the most the plug-in side may take, in the floor's time; 0: no goal
  Side plugin, floor;  // the plug-in's way, and the plain system calls
  std::string check;   // empty, or why the two sides did not do the same work
};

// Everything the pairs need: where the data is, and which groups to build.
struct Setup {
  std::string data;               // folder of the generated data, native form (Z:\... under Wine)
  std::string walkTree;           // the tree the walk pairs measure, native form
  std::vector<std::string> only;  // group prefixes to build ("stream", "walk"); empty: all
  bool watched = false;           // the host watches the plug-in's Windows calls (as in the tests)
};

// The pairs of the groups asked for, each set up and checked; an error text on stderr and an
// empty list when the data cannot be had. Groups: stream, bulk, copy, open, walk, growth.
std::vector<std::unique_ptr<Pair>> MakePairs(const Setup& setup);

// The one Host of the process, made by MakePairs; ends with the program.
host::Host& TheHost();

// ---- Bound members --------------------------------------------------------------------------
// The handler a class registered for `declaration`, found once in the host's registry, so that
// a call costs what it costs a compiled host program: one indirect call with the instance.
void* Member(const char* className, const char* declaration);

// The files, folders and bytes below a folder, as a plain recursion counts them, and the same
// figures from a DirectorySizeQVK: the check that both sides did the same work.
struct TreeCount {
  int64_t files = 0, folders = 0;
  double bytes = 0;
  bool operator==(const TreeCount& o) const {
    return files == o.files && folders == o.folders && bytes == o.bytes;
  }
};
std::string Describe(const TreeCount& c);

// ---- The system (system_posix.cpp, system_windows.cpp) --------------------------------------
// A raw file of the system, opened for reading or for reading and writing.
class RawFile {
 public:
  RawFile(const std::string& path, bool write);
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  bool ok() const;
  int64_t read(void* buffer, uint32_t n);  // bytes read, -1 on a failure
  int64_t write(const void* buffer, uint32_t n);
  void rewind();

 private:
  intptr_t handle_;  // the descriptor or HANDLE; -1 when not open
};

// `bytes` of memory starting on a page boundary, filled with `fill`, from the system's pages
// and never from the C library's heap: the floors' buffers, which must cost the kernel no more
// than any buffer would, and leave the heap's state (which the bulk pairs measure) alone.
class PageBuffer {
 public:
  PageBuffer(size_t bytes, char fill);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_;
  size_t size_;
};

// A file of `bytes` bytes at `path` (native form), made or kept when it already has that size;
// filled, not sparse, so that reading it costs what data costs.
bool EnsureFile(const std::string& path, int64_t bytes);
bool Exists(const std::string& path);
// Whether a listed name is "." or "..".
inline bool IsDots(const char* n) {
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}
std::string Join(const std::string& folder, const std::string& name);  // with the separator

// A fresh zero-filled block of `bytes`, as the stream takes one for each Read: from calloc
// natively, from GlobalAlloc(GMEM_ZEROINIT) on Windows, as the DLL must; and its release. The
// bulk floors: such a block, the read into it, the copy out of it.
void* FreshZeroFilled(size_t bytes);
void FreeFresh(void* block);

// The walk floor, the least walk that gives what the find records hold: natively getdents64
// and one statx an entry, a folder opened by descriptor (O_NOFOLLOW) and asked by it, no
// empty last batch on ext4; on Windows FindFirstFileA and FindNextFileA. A link is an entry of
// its own (the layer's rule): a file of no bytes, or a folder not entered when its target is
// one; what is neither file nor folder is a file of no bytes.
TreeCount PlainWalk(const std::string& folder);
// A record of the file-list floor: the one the snapshot keeps for each entry, by its design,
// with the flags, the four lengths, two dates in seconds and both name forms inline (840 bytes).
struct SnapshotRecord {
  uint8_t visible, directory;
  double physicalLength, logicalLength, physicalResourceLength, logicalResourceLength;
  double created, modified;
  char narrowName[260];
  char16_t wideName[260];
  uint8_t isWide;
};
// One pass of the file-list floor over a folder's entries, by the calls of the walk floor:
// counts them, and with `records` also fills one for each of the first `room` entries (a name
// in `narrowName`, as the system gives it). Answers the entries met.
int64_t SnapshotPass(const std::string& folder, SnapshotRecord* records, int64_t room);

// ---- The floors made of the system's calls (floors.cpp) -------------------------------------
// The file-list floor: the passes and the block a snapshot is made of, one pass counting the
// entries, one fresh zero-filled block (FreshZeroFilled) of records for them and ten more, one
// pass filling the records; then each record's name, size and two dates read, their figures
// added into `sink`, and each entry's line ("name size mtime", as find -printf '%f %s %T@'
// prints it) appended to `lines` when given. Answers the records filled.
int64_t PlainSnapshot(const std::string& folder, double* sink, std::string* lines = nullptr);

}  // namespace bench
