// Clocks and times.
//
// What may be here: GetTickCount, and the translation of Unix times into FILETIMEs.
#include <time.h>

#include "platform/posix/internal.h"

namespace qvk::layer {

namespace {
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;  // 1970-01-01 in 100 ns from 1601
}

FILETIME FileTimeFrom(int64_t seconds, uint32_t nanoseconds) {
  int64_t ticks = seconds * 10000000 + nanoseconds / 100 + kUnixEpochInFileTime;
  if (ticks < 0) ticks = 0;  // before 1601: Windows has no such time
  uint64_t t = static_cast<uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Milliseconds of the monotonic clock, in 32 bits that wrap about every 49.7 days.
DWORD PosixGetTickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return static_cast<DWORD>(ms);
}

}  // namespace qvk::layer
