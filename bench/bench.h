// What the benchmark programs share: the comparisons as pairs of sides, the one Host they run
// in, and the plug-in's members bound once from its tables, as a compiled host program calls
// them.
//
// A comparison is two sides doing the same work: the plug-in's way, through the host, and the
// floor, the plain system calls a program would make without the plug-in. Each side's `op` does
// one unit of work of `items` items (calls, bytes or entries); the timing methods (Google
// Benchmark natively, the alternating self-timer on both builds) divide by that.
//
// Sections: sides and pairs; the host and its bound members; files and folders; the pairs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace bench {

// ---- Sides and pairs ------------------------------------------------------------------------
struct Side {
  std::string name;         // "plugin", "raw", ...
  std::function<void()> op;  // one unit of work
};

struct Pair {
  std::string name;     // "stream/ReadLong"
  std::string unit;     // what an item is: "call", "byte" or "entry"
  double items = 1;     // items in one op
  double limit = 0;     // the most the plug-in side may take, in the floor's time; 0: no goal
  Side plugin, floor;   // the plug-in's way, and the plain system calls
  std::string check;    // empty, or why the two sides did not do the same work
};

// Everything the pairs need: where the data is, and which groups to build.
struct Setup {
  std::string data;      // folder of the generated data, native form (Z:\... under Wine)
  std::string walkTree;  // the tree the walk pairs measure, native form
  std::vector<std::string> only;  // group prefixes to build ("stream", "walk"); empty: all
  bool watched = false;  // the host watches the plug-in's Windows calls (as in the tests)
};

// The pairs of the groups asked for, each set up and checked; an error text on stderr and an
// empty list when the data cannot be had.
std::vector<std::unique_ptr<Pair>> MakePairs(const Setup& setup);

// The one Host of the process, made by MakePairs; ends with the program.
host::Host& TheHost();

// ---- Bound members --------------------------------------------------------------------------
// The handler a class registered for `declaration`, found once in the host's registry, so that
// a call costs what it costs a compiled host program: one indirect call with the instance.
void* Member(const char* className, const char* declaration);

// ---- Files and folders ----------------------------------------------------------------------
// A file of `bytes` bytes at `path` (native form), made or kept when it already has that size.
bool EnsureFile(const std::string& path, int64_t bytes);
// Reads the whole file once, so that its pages are in the cache.
void WarmFile(const std::string& path);
std::string Join(const std::string& folder, const std::string& name);  // with the separator

// The files, folders and bytes below a folder, as a plain recursion counts them, and the same
// figures from a DirectorySizeQVK: the check that both sides did the same work.
struct TreeCount {
  int64_t files = 0, folders = 0;
  double bytes = 0;
  bool operator==(const TreeCount& o) const {
    return files == o.files && folders == o.folders && bytes == o.bytes;
  }
};
TreeCount PlainWalk(const std::string& folder);  // opendir/readdir/fstatat, or FindFirstFileA
std::string Describe(const TreeCount& c);

}  // namespace bench
