// Timing the pairs with Google Benchmark (native build only; gbench.cpp).
#pragma once

#include "bench/bench.h"

namespace bench {

// Runs every pair's two sides as benchmarks with the Google Benchmark flags in argv and prints
// one line of JSON a pair (timing.h). Answers the exit code.
int RunGoogleBenchmark(const std::vector<std::unique_ptr<Pair>>& pairs, int argc, char** argv);

}  // namespace bench
