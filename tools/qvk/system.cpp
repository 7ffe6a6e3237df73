// qvk: the system around the tool, where it is the same on every system: Ctrl-C, paths as
// UTF-8, the environment and the test hooks. What differs is in system_posix.cpp (natively) and
// system_windows.cpp (on Windows), the only files of the tool that know which system it runs
// on.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/platform_calls.h"
#include "platform/win32.h"
#include "tools/qvk/qvk.h"

namespace qvk_tool {

namespace {
// The signals that ask qvk to stop: Ctrl-C, and natively a terminal that hangs up, a kill and
// a reader of stdout that goes. Each is caught unless whoever started qvk set it to be ignored
// (a background job of a script ignores Ctrl-C): then it stays ignored, as du leaves it.
constexpr int kStopSignals[] = {
    SIGINT,
    SIGTERM,
#if defined(SIGHUP)
    SIGHUP,
#endif
#if defined(SIGPIPE)
    SIGPIPE,
#endif
};
volatile std::sig_atomic_t gSignal = 0;   // the first signal caught; 0 while none has come
volatile std::sig_atomic_t gSignals = 0;  // how many have come (a test waits for them)

// What a signal that ends qvk at once removes first, each an exact path (with its NUL) that
// the handler can read at any moment: the entry is made whole before it is armed.
struct Leftover {
  char path[4096];
  volatile std::sig_atomic_t armed;
};
Leftover gLeftovers[2];  // by LeftoverKind

extern "C" void OnStopSignal(int signal) {
  gSignals = gSignals + 1;
  if (gSignal == 0) {  // the work stops at its next chance and removes what it made
    gSignal = signal;
    std::signal(signal, OnStopSignal);  // Windows' C library set it back to the default
    return;
  }
  // Another one: qvk ends at once, but leaves nothing behind.
  for (int kind = 0; kind < 2; ++kind)
    if (gLeftovers[kind].armed) RemoveNow(gLeftovers[kind].path, kind == int(LeftoverKind::Folder));
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

int gCancelAfterYields = 0;  // QVK_TEST_CANCEL_AFTER_YIELDS
int gInterruptAtStep = 0;    // QVK_TEST_INTERRUPT_AT_STEP
int gSteps = 0;              // steps of list and dump so far
int gHoldAtYield = 0;        // QVK_TEST_HOLD_AT_YIELD
int gHoldAtBlock = 0;        // QVK_TEST_HOLD_AT_BLOCK: the block
int gHoldForSignals = 1;     // and the signals it waits for
DWORD gTestClock = 0;        // milliseconds of the test clock

// The test clock: each reading is a second later than the last, so every folder the walk
// opens finds its yield due.
DWORD WINAPI TestTickCount() {
  gTestClock += 1024;
  return gTestClock;
}

int PositiveNumber(const std::optional<std::string>& text) {
  if (!text) return 0;
  const int n = std::atoi(text->c_str());
  return n > 0 ? n : 0;
}

void RaiseInterrupt() { std::raise(SIGINT); }  // as if Ctrl-C had been pressed
void SleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

void CatchInterrupts() {
  for (int signal : kStopSignals) {
    const auto before = std::signal(signal, OnStopSignal);
    if (before == SIG_IGN) std::signal(signal, SIG_IGN);
  }
  CatchConsoleEvents();
}

void StopRequested(int signal) {
  gSignals = gSignals + 1;
  if (gSignal == 0) gSignal = signal;
}

bool LeftoversArmed() { return gLeftovers[0].armed || gLeftovers[1].armed; }
bool Interrupted() { return gSignal != 0; }
int StopSignal() { return gSignal; }

void StopWhenInterrupted(const char* doing, const std::string& full) {
  if (Interrupted())
    throw Failure{std::string("stopped ") + doing, full, "interrupted; what is shown is cut short",
                  kExitInterrupted};
}

void EndAsSignalled() {
  const int signal = gSignal;
  if (signal == 0 || signal == SIGINT) return;  // Ctrl-C ends qvk with exit 130
  std::fflush(stdout);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void RemoveOnSignal(LeftoverKind kind, const std::string& full) {
  Leftover& slot = gLeftovers[int(kind)];
  slot.armed = 0;
  WatchLeftover(kind, full);
  if (full.empty() || full.size() >= sizeof slot.path) return;
  std::memcpy(slot.path, full.c_str(), full.size() + 1);
  slot.armed = 1;
}

fs::path PathFromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

std::string FullPath(const std::string& utf8) {
  if (utf8.empty())
    throw Failure{"bad usage", "",
                  "an empty path names no file or folder (use . for the current folder)",
                  kExitUsage};
  std::error_code error;
  fs::path full = fs::absolute(PathFromUtf8(utf8), error);
  if (error) full = PathFromUtf8(utf8);
  full = WithoutDotDots(full);
  if (full.has_relative_path() && !full.has_filename()) full = full.parent_path();
  return Utf8Of(full);
}

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

host::HostOptions HostOptionsForTests() {
  host::HostOptions options;
  options.watchPlatformCalls =
      Environment("QVK_TEST_FAIL") || Environment("QVK_TEST_CANCEL_AFTER_YIELDS") ||
      Environment("QVK_TEST_HOLD_AT_YIELD") || Environment("QVK_CHECK_LEAKS");
  options.shareRecordFolder = Environment("QVK_TEST_SHARE_RECORD").value_or("");
  return options;
}

void InstallTestHooks(host::Host& h) {
  constexpr uint32_t kAccessDenied = 5;
  if (auto failures = Environment("QVK_TEST_FAIL")) {
    size_t start = 0;
    while (start <= failures->size()) {
      size_t end = failures->find(',', start);
      if (end == std::string::npos) end = failures->size();
      const std::string item = failures->substr(start, end - start);
      const size_t at = item.find('@'), colon = item.find(':');
      const auto call = host::callNamed(item.substr(0, std::min(at, colon)));
      if (!call && (at != std::string::npos || colon != std::string::npos)) {
        std::fprintf(stderr, "qvk: bad QVK_TEST_FAIL '%s': no call of that name\n", item.c_str());
        std::exit(2);  // a misspelled hook would test nothing
      }
      if (at != std::string::npos)
        h.platform().failPath(*call, item.substr(at + 1), kAccessDenied);
      else if (colon != std::string::npos)
        h.platform().fail(*call, std::atoi(item.c_str() + colon + 1), kAccessDenied, true);
      start = end + 1;
    }
  }
  gCancelAfterYields = PositiveNumber(Environment("QVK_TEST_CANCEL_AFTER_YIELDS"));
  gHoldAtYield = PositiveNumber(Environment("QVK_TEST_HOLD_AT_YIELD"));
  gInterruptAtStep = PositiveNumber(Environment("QVK_TEST_INTERRUPT_AT_STEP"));
  if (auto hold = Environment("QVK_TEST_HOLD_AT_BLOCK")) {
    gHoldAtBlock = PositiveNumber(hold);
    const size_t colon = hold->find(':');
    if (colon != std::string::npos)
      gHoldForSignals = std::max(1, std::atoi(hold->c_str() + colon + 1));
  }
  if (gCancelAfterYields || gHoldAtYield)
    h.platform().replace(host::Call::GetTickCount, reinterpret_cast<void*>(&TestTickCount));
}

void AtYieldForTests(int yieldNumber) {
  if (gCancelAfterYields && yieldNumber == gCancelAfterYields) RaiseInterrupt();
  if (gHoldAtYield && yieldNumber == gHoldAtYield) {
    std::fprintf(stderr, "qvk: holding at yield %d for an interrupt\n", yieldNumber);
    std::fflush(stderr);
    for (int waited = 0; !Interrupted() && waited < 30000; waited += 10) SleepMilliseconds(10);
  }
}

void AtStepForTests() {
  if (gInterruptAtStep && ++gSteps == gInterruptAtStep) RaiseInterrupt();
}

void AtBlockForTests(int blockNumber) {
  if (!gHoldAtBlock || blockNumber != gHoldAtBlock) return;
  std::fprintf(stderr, "qvk: holding at block %d for %d signals\n", blockNumber, gHoldForSignals);
  std::fflush(stderr);
  DeliverConsoleEventForTests();
  for (int waited = 0; gSignals < gHoldForSignals && waited < 30000; waited += 10)
    SleepMilliseconds(10);
}

}  // namespace qvk_tool
