// The replaced operator new of an allocation sweep (failing_new.h).
#include "tests/support/failing_new.h"

#include <stdlib.h>

#include <new>

namespace qvktest {
namespace {

thread_local bool tArmed = false;
thread_local Failing tFailing = Failing::kNew;
thread_local long tCalls = 0, tFailAt = 0;

void* Allocate(size_t bytes) {
  if (FailsNow(Failing::kNew)) throw std::bad_alloc();
  void* p = malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(size_t bytes) noexcept {
  if (FailsNow(Failing::kNew)) return nullptr;
  return malloc(bytes ? bytes : 1);
}

}  // namespace

void ArmFailing(Failing kind, long nth) {
  tCalls = 0;
  tFailAt = nth;
  tFailing = kind;
  tArmed = true;
}

long DisarmFailing() {
  tArmed = false;
  return tCalls;
}

bool FailsNow(Failing kind) { return tArmed && tFailing == kind && ++tCalls == tFailAt; }

}  // namespace qvktest

using qvktest::Allocate;
using qvktest::AllocateOrNull;

void* operator new(size_t bytes) { return Allocate(bytes); }
void* operator new[](size_t bytes) { return Allocate(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(bytes); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
