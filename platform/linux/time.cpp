// Clocks and times.
//
// What may be here: GetTickCount, and the translation of Unix times into FILETIMEs.
#include <time.h>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kTicksPerSecond = 10000000;  // of a FILETIME: 100 ns each
}  // namespace

// A FILETIME counts 100 ns units from 1601-01-01 in 64 unsigned bits, some 58,000 years. Only
// what it cannot hold is clamped: a time before 1601 to 0, one after its last unit to that unit.
FILETIME FileTimeFrom(int64_t seconds, uint32_t nanoseconds) {
  uint64_t ticks;
  if (seconds < -kSecondsFrom1601To1970) {
    ticks = 0;
  } else {
    uint64_t since1601 = static_cast<uint64_t>(seconds) + kSecondsFrom1601To1970;  // wraps back
    if (__builtin_mul_overflow(since1601, kTicksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, nanoseconds / 100, &ticks))
      ticks = ~uint64_t(0);
  }
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Milliseconds of the monotonic clock, in 32 bits that wrap about every 49.7 days.
DWORD LayerGetTickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return static_cast<DWORD>(ms);
}

}  // namespace qvk::layer
