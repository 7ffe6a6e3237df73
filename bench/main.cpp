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
//   qvk_bench tree DIR FILES FOLDERS | chain DIR DEPTH | snapshot DIR | snapshot-floor DIR |
//             statx-walk DIR | read-each DIR | memory --data DIR
//       the native helpers (posix_tools.h)
//
// Arguments are read by CLI11: a value that is not a number where one is wanted, or an unknown
// option, is bad usage (exit 2). Every timed pair prints one line of JSON (timing.h). Groups:
// stream, bulk, copy, walk, growth.
#include <CLI/CLI.hpp>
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

// The options of `pairs` and `gbench`, one set for both.
struct Options {
  bench::Setup setup;
  bench::TimerOptions timer;
  std::string only;
  bool largeAllocations = false;
};

void AddPairOptions(CLI::App& command, Options& o, bool timed) {
  command.add_option("--data", o.setup.data, "folder of the generated data")->required();
  command.add_option("--tree", o.setup.walkTree, "the tree the walk pairs measure");
  command.add_option("--only", o.only, "groups to build, separated by commas");
  if (timed) {
    command.add_option("--rounds", o.timer.rounds, "rounds of both sides")
        ->check(CLI::Range(1, 100000));
    command.add_option("--budget", o.timer.budgetSeconds, "seconds a pair may take")
        ->check(CLI::Range(0.001, 86400.0));
  }
  command.add_flag("--watched", o.setup.watched, "the host watches the plug-in's Windows calls");
  command.add_flag("--after-large-allocations", o.largeAllocations,
                   "make and free large blocks through the C library first");
}

#ifndef _WIN32
// The native helpers (posix_tools.h), each a command of its own.
struct Tools {
  std::string folder;
  long files = 0, folders = 0;
  int depth = 0;
  std::string data;
  CLI::App *tree, *chain, *snapshot, *snapshotFloor, *walk, *readEach, *memory;
};

void AddToolCommands(CLI::App& app, Tools& t) {
  t.tree = app.add_subcommand("tree", "make a tree of files spread over folders");
  t.tree->add_option("folder", t.folder)->required();
  t.tree->add_option("files", t.files)->required()->check(CLI::NonNegativeNumber);
  t.tree->add_option("folders", t.folders)->required()->check(CLI::NonNegativeNumber);
  t.chain = app.add_subcommand("chain", "make a chain of nested folders");
  t.chain->add_option("folder", t.folder)->required();
  t.chain->add_option("depth", t.depth)->required()->check(CLI::NonNegativeNumber);
  t.snapshot = app.add_subcommand("snapshot", "print a FileListQVK of a folder");
  t.snapshot->add_option("folder", t.folder)->required();
  t.snapshotFloor = app.add_subcommand("snapshot-floor",
                                       "print a folder by the file-list floor's passes and block");
  t.snapshotFloor->add_option("folder", t.folder)->required();
  t.walk = app.add_subcommand("statx-walk", "walk a tree by the walk floor");
  t.walk->add_option("folder", t.folder)->required();
  t.readEach =
      app.add_subcommand("read-each", "open, read 4 KiB of and close each file of a folder");
  t.readEach->add_option("folder", t.folder)->required();
  t.memory = app.add_subcommand("memory", "print the memory figures");
  t.memory->add_option("--data", t.data, "folder of the generated data")->required();
}

// The exit status of the helper asked for; -1 when none was.
int RunTool(const Tools& t) {
  if (*t.tree) return bench::MakeTree(t.folder, t.files, t.folders);
  if (*t.chain) return bench::MakeChain(t.folder, t.depth);
  if (*t.snapshot) return bench::PrintSnapshot(t.folder);
  if (*t.snapshotFloor) return bench::PrintSnapshotFloor(t.folder);
  if (*t.walk) return bench::StatxWalk(t.folder);
  if (*t.readEach) return bench::ReadEach(t.folder);
  if (*t.memory) return bench::PrintMemoryFigures(t.data);
  return -1;
}
#endif

// Times the pairs of `pairs` or `gbench`.
int RunPairs(Options& o, char* program, CLI::App* gbench) {
  o.setup.only = Split(o.only);
  if (o.largeAllocations) MakeLargeAllocations();
  auto made = bench::MakePairs(o.setup);
  if (made.empty()) return 1;
  if (*gbench) {
#ifdef QVK_HAVE_GBENCH
    std::vector<std::string> extras = gbench->remaining();
    std::vector<char*> rest{program};  // what Google Benchmark is left to read
    for (std::string& e : extras) rest.push_back(e.data());
    return bench::RunGoogleBenchmark(made, int(rest.size()), rest.data());
#else
    (void)program;
    std::fprintf(stderr, "qvk_bench: built without Google Benchmark\n");
    return 2;
#endif
  }
  for (const auto& pair : made)
    bench::PrintTimed(*pair, bench::TimePair(*pair, o.timer), "alternating");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("qvk_bench: the benchmark program that scripts/bench drives");
  app.require_subcommand(1);
  Options o;
  CLI::App* pairs = app.add_subcommand("pairs", "time the pairs with the alternating self-timer");
  AddPairOptions(*pairs, o, true);
  CLI::App* gbench = app.add_subcommand("gbench", "time the pairs with Google Benchmark");
  AddPairOptions(*gbench, o, false);
  gbench->allow_extras();  // Google Benchmark's own flags
#ifndef _WIN32
  Tools tools;
  AddToolCommands(app, tools);
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
#ifndef _WIN32
  if (int status = RunTool(tools); status >= 0) return status;
#endif
  return RunPairs(o, argv[0], gbench);
}
