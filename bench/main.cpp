// qvk_bench: the benchmark program that scripts/bench drives.
//
//   qvk_bench pairs  --data DIR [--tree DIR] [--only G,...] [--rounds N] [--budget S] [--watched]
//                    [--after-large-allocations]
//       times the in-process pairs with the alternating self-timer (both builds)
//   qvk_bench gbench --data DIR [--tree DIR] [--only G,...] [--watched] [--after-large-allocations]
//                    [Google Benchmark flags]
//       times them with Google Benchmark (native build)
//   --after-large-allocations: the process first makes and frees large blocks through the C
//       library (MakeLargeAllocations), the other state of its allocator
//   qvk_bench tree DIR FILES FOLDERS | chain DIR DEPTH | snapshot DIR | statx-walk DIR |
//             memory --data DIR
//       the native helpers (posix_tools.h)
//
// Every timed pair prints one line of JSON (timing.h). Groups: stream, bulk, copy, walk, growth.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/timing.h"
#ifdef QVK_HAVE_GBENCH
#include "bench/gbench.h"
#endif
#ifndef _WIN32
#include "bench/posix_tools.h"
#endif

namespace {

void* volatile gLastLarge;  // each block escapes, so that the compiler keeps the calls

// Allocates and frees large blocks through the C library, as a process that has handled big
// data before has: afterwards the library serves large requests from its heap instead of new
// mappings (glibc raises its mapping threshold). The bulk pairs run with and without this.
void MakeLargeAllocations() {
  for (size_t size : {size_t(1) << 20, size_t(4) << 20, size_t(16) << 20}) {
    void* block = std::malloc(size);
    if (!block) continue;
    std::memset(block, 1, size);
    gLastLarge = block;
    std::free(block);
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: qvk_bench pairs|gbench --data DIR [--tree DIR] [--only G,...] [--rounds N] "
               "[--budget S] [--watched] [--after-large-allocations]\n"
               "       qvk_bench tree DIR FILES FOLDERS | chain DIR DEPTH | snapshot DIR | "
               "statx-walk DIR | memory --data DIR\n");
  return 2;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
#ifndef _WIN32
  if (command == "tree" && argc == 5)
    return bench::MakeTree(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (command == "chain" && argc == 4) return bench::MakeChain(argv[2], std::atoi(argv[3]));
  if (command == "snapshot" && argc == 3) return bench::PrintSnapshot(argv[2]);
  if (command == "statx-walk" && argc == 3) return bench::StatxWalk(argv[2]);
  if (command == "memory" && argc == 4 && std::strcmp(argv[2], "--data") == 0)
    return bench::PrintMemoryFigures(argv[3]);
#endif
  if (command != "pairs" && command != "gbench") return Usage();

  bench::Setup setup;
  bench::TimerOptions timer;
  std::vector<char*> rest{argv[0]};  // what Google Benchmark is left to read
  bool largeAllocations = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--data" && value)
      setup.data = argv[++i];
    else if (a == "--tree" && value)
      setup.walkTree = argv[++i];
    else if (a == "--only" && value)
      setup.only = Split(argv[++i]);
    else if (a == "--rounds" && value)
      timer.rounds = std::atoi(argv[++i]);
    else if (a == "--budget" && value)
      timer.budgetSeconds = std::atof(argv[++i]);
    else if (a == "--watched")
      setup.watched = true;
    else if (a == "--after-large-allocations")
      largeAllocations = true;
    else
      rest.push_back(argv[i]);
  }
  if (setup.data.empty()) return Usage();
  if (largeAllocations) MakeLargeAllocations();
  auto pairs = bench::MakePairs(setup);
  if (pairs.empty()) return 1;
  if (command == "gbench") {
#ifdef QVK_HAVE_GBENCH
    return bench::RunGoogleBenchmark(pairs, int(rest.size()), rest.data());
#else
    std::fprintf(stderr, "qvk_bench: built without Google Benchmark\n");
    return 2;
#endif
  }
  if (rest.size() > 1) return Usage();
  for (const auto& pair : pairs)
    bench::PrintTimed(*pair, bench::TimePair(*pair, timer), "alternating");
  return 0;
}
