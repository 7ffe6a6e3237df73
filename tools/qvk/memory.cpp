// qvk: running out of memory. Every allocation that fails ends qvk with "qvk: out of memory"
// and exit 1: main catches std::bad_alloc from a command, and the handler of std::terminate
// says the same for one thrown where nothing can catch it (CLI11's static initialisers, before
// main, or a destructor). The handler is set by the first static initialiser of the program.
//
// The test hook QVK_TEST_FAIL_ALLOCATION=N makes the Nth allocation of qvk's operator new fail,
// counted from the start of the process (static initialisers included), those made inside the
// plug-in's Windows calls aside (natively our layer's, which stands for the system: a system
// that runs out of memory answers the plug-in's call as failed); a run that ends before the
// Nth says how many it made, so that a test knows where to stop.
//
// Sections: the hook's operator new; the handler.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "host/platform_calls.h"
#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

// ---- The hook's operator new ----------------------------------------------------------------
std::atomic<long> gFailAt{-1};  // the allocation to fail; 0: none; -1: not yet read
std::atomic<long> gAllocations{0};

bool FailsNow() {
  long at = gFailAt.load(std::memory_order_relaxed);
  if (at < 0) {  // getenv allocates nothing
    const char* n = std::getenv("QVK_TEST_FAIL_ALLOCATION");
    at = n ? std::strtol(n, nullptr, 10) : 0;
    gFailAt.store(at > 0 ? at : 0, std::memory_order_relaxed);
  }
  if (at == 0 || host::inPlatformCall()) return false;  // natively the layer's: the system's
  return ++gAllocations == at;
}

void* Allocate(size_t bytes) {
  void* p = FailsNow() ? nullptr : std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(size_t bytes) noexcept {
  return FailsNow() ? nullptr : std::malloc(bytes ? bytes : 1);
}

// ---- The handler ----------------------------------------------------------------------------
[[noreturn]] void Terminated() {
  bool outOfMemory = false;
  try {
    if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  } catch (...) {
  }
  SayOnStderr(outOfMemory ? kOutOfMemoryLine : "qvk: internal error 'host': terminated\n");
  std::_Exit(kExitFailure);  // nothing half-written is flushed, no destructor runs
}

struct TerminateHandler {
  TerminateHandler() { std::set_terminate(Terminated); }
};
__attribute__((init_priority(101))) const TerminateHandler gTerminateHandler;

}  // namespace

void SayAllocationsNotReached() {
  const long at = gFailAt.load();
  if (at > 0 && gAllocations.load() < at)
    std::fprintf(stderr, "qvk: test hook 'QVK_TEST_FAIL_ALLOCATION': only %ld allocations\n",
                 gAllocations.load());
}

}  // namespace qvk_tool

using qvk_tool::Allocate;
using qvk_tool::AllocateOrNull;

void* operator new(size_t bytes) { return Allocate(bytes); }
void* operator new[](size_t bytes) { return Allocate(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
