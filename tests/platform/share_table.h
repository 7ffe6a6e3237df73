// The table the processes of the share-mode model share (share_model_tests.cpp and
// share_worker.cpp): the opens each process holds, and what became of every open tried.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>

namespace qvk::conformance {

struct ShareTable {
  static constexpr int kSlots = 512;
  std::atomic<int> lock;
  std::atomic<int> ready, go;
  std::atomic<long> grants, wrong;  // wrong: granted while the table held an open in its way
  std::atomic<long> refusedSharing, refusedTooMany, refusedDenied, refusedOther;
  std::atomic<uint32_t> lastOther;  // the last refusal's code that was no sharing violation
  struct Slot {
    int used, file;
    uint32_t access, share;
  } slots[kSlots];

  void Lock() {
    int expected = 0;
    while (!lock.compare_exchange_weak(expected, 1)) {
      expected = 0;
      sched_yield();
    }
  }
  void Unlock() { lock.store(0); }
};
static_assert(std::atomic<long>::is_always_lock_free, "shared between processes");

}  // namespace qvk::conformance
