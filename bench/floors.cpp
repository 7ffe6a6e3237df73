// The floors made of the system's calls (bench.h), the same on both builds: the file list's.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/bench.h"

namespace bench {

int64_t PlainSnapshot(const std::string& folder, double* sink, std::string* lines) {
  const int64_t counted = SnapshotPass(folder, nullptr, 0);
  auto* records =
      static_cast<SnapshotRecord*>(FreshZeroFilled(size_t(counted + 10) * sizeof(SnapshotRecord)));
  // The folder can change between the passes: with 5 counted, a second pass meeting 7 still gives
  // 5, the room it was given, and one meeting 3 gives 3.
  const int64_t filled = std::min(counted, SnapshotPass(folder, records, counted));
  double sum = 0;
  for (int64_t i = 0; i < filled; ++i) {
    const SnapshotRecord& r = records[i];
    // A name adds 1 when its first byte is set, so the sum depends on the name too.
    sum += r.logicalLength + r.created + r.modified + (r.narrowName[0] ? 1 : 0);
    if (!lines) continue;
    char figures[64];
    // Both casts drop fractions; the longest result takes 44 of the 64 bytes, terminator included.
    std::snprintf(figures, sizeof figures, " %llu %lld\n", (unsigned long long)r.logicalLength,
                  (long long)r.modified);
    *lines += r.narrowName;
    *lines += figures;
  }
  FreeFresh(records);
  if (sink) *sink += sum;
  return filled;
}

}  // namespace bench
