// The alternating self-timer, on both builds: for each pair, a warm-up of both sides, then
// rounds that run the two sides one after the other, in the order AB, BA, AB, ... so that a
// drift of the machine weighs on both alike; the answer is each side's median time per item
// and their ratio. Natively Google Benchmark times the same pairs (gbench.cpp); this timer is
// what the Windows build has, and what the growth series uses natively, whose largest cases
// take seconds an op.
#include "bench/timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time of `reps` ops of a side, in seconds.
double Sample(const Side& side, int reps) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < reps; ++i) side.op();
  return Seconds(Clock::now() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

Timed TimePair(const Pair& pair, const TimerOptions& options) {
  // Warm-up: both sides, until each has run at least twice and for a quarter of a second.
  double warmPlugin = 0, warmFloor = 0;
  int warmRuns = 0;
  while (warmRuns < 2 || warmPlugin + warmFloor < options.warmupSeconds) {
    warmPlugin += Sample(pair.plugin, 1);
    warmFloor += Sample(pair.floor, 1);
    ++warmRuns;
    if (warmRuns >= 2 && (warmPlugin + warmFloor) / warmRuns > options.warmupSeconds) break;
  }
  const double opSeconds = std::max(warmPlugin, warmFloor) / warmRuns;
  const int reps = std::max(1, int(options.sampleSeconds / std::max(opSeconds, 1e-9)));
  int rounds = options.rounds;
  const double roundSeconds = 2 * reps * opSeconds;
  if (roundSeconds * rounds > options.budgetSeconds)
    rounds = std::max(options.minRounds, int(options.budgetSeconds / roundSeconds));

  std::vector<double> plugin, floor;
  for (int r = 0; r < rounds; ++r) {
    const double perItem = reps * pair.items;
    if (r % 2 == 0) {
      plugin.push_back(Sample(pair.plugin, reps) / perItem);
      floor.push_back(Sample(pair.floor, reps) / perItem);
    } else {
      floor.push_back(Sample(pair.floor, reps) / perItem);
      plugin.push_back(Sample(pair.plugin, reps) / perItem);
    }
  }
  Timed t;
  t.pluginNs = Median(plugin) * 1e9;
  t.floorNs = Median(floor) * 1e9;
  t.rounds = rounds;
  t.reps = reps;
  return t;
}

void PrintTimed(const Pair& pair, const Timed& t, const char* method) {
  nlohmann::ordered_json line = {{"pair", pair.name},
                                 {"kind", pair.kind},
                                 {"unit", pair.unit},
                                 {"items", pair.items},
                                 {"plugin", pair.plugin.name},
                                 {"floor", pair.floor.name},
                                 {"plugin_ns", t.pluginNs},
                                 {"floor_ns", t.floorNs},
                                 {"ratio", t.floorNs > 0 ? t.pluginNs / t.floorNs : 0},
                                 {"limit", pair.limit},
                                 {"rounds", t.rounds},
                                 {"reps", t.reps},
                                 {"method", method},
                                 {"check", pair.check}};
  // Names are the system's bytes: one that is not UTF-8 is shown with U+FFFD, not refused.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace bench
