// The alternating self-timer (timing.cpp) and the line of JSON each timed pair gives.
#pragma once

#include "bench/bench.h"

namespace bench {

struct TimerOptions {
  int rounds = 11;              // rounds of both sides, one sample each
  int minRounds = 3;            // the fewest, also when the budget is short
  double warmupSeconds = 0.25;  // of both sides together
  double sampleSeconds = 0.05;  // ops are repeated until one sample takes about this long
  double budgetSeconds = 30;    // rounds are cut to fit, down to minRounds
};

struct Timed {
  double pluginNs = 0, floorNs = 0;  // median nanoseconds an item
  int rounds = 0, reps = 0;          // samples of each side, and ops a sample
};

Timed TimePair(const Pair& pair, const TimerOptions& options);

// One line of JSON: the pair, both medians, the ratio (plug-in time over the floor's) and the
// limit; `method` names the timer.
void PrintTimed(const Pair& pair, const Timed& t, const char* method);

}  // namespace bench
