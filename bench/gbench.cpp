// The pairs timed by Google Benchmark (native build): each side is one benchmark, run in
// repetitions that the library interleaves at random with every other side's
// (--benchmark_enable_random_interleaving), so the two sides of a pair alternate through the
// run; the answer is the median of the repetitions of each, printed as the self-timer prints
// its own (timing.h), with Google Benchmark's table on stderr.
#include "bench/gbench.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>

#include "bench/timing.h"

namespace bench {
namespace {

// Google Benchmark's console table, on stderr, keeping each run's median.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medianNs;  // benchmark name -> median ns an op

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        std::string name = run.run_name.str();  // "pair/side/real_time"
        const std::string suffix = "/real_time";
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
          name.resize(name.size() - suffix.size());
        medianNs[name] = run.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int RunGoogleBenchmark(const std::vector<std::unique_ptr<Pair>>& pairs, int argc, char** argv) {
  for (const auto& pair : pairs) {
    for (const Side* side : {&pair->plugin, &pair->floor}) {
      const Side* s = side;
      const double items = pair->items;
      benchmark::RegisterBenchmark((pair->name + "/" + s->name).c_str(),
                                   [s, items](benchmark::State& state) {
                                     for (auto _ : state) s->op();
                                     state.SetItemsProcessed(int64_t(state.iterations() * items));
                                   })
          ->UseRealTime()
          ->Unit(benchmark::kNanosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& pair : pairs) {
    Timed t;
    t.pluginNs = reporter.medianNs[pair->name + "/" + pair->plugin.name] / pair->items;
    t.floorNs = reporter.medianNs[pair->name + "/" + pair->floor.name] / pair->items;
    PrintTimed(*pair, t, "google-benchmark");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
