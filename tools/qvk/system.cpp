// qvk: the system around the tool, where it is the same on every system: Ctrl-C, paths as
// UTF-8, the environment and the test hooks. What differs is in system_posix.cpp (natively) and
// system_windows.cpp (on Windows), the only files of the tool that know which system it runs
// on.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/platform_calls.h"
#include "platform/win32.h"
#include "tools/qvk/qvk.h"

namespace qvk_tool {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;  // set by the handler, read by the work

extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends qvk at once
}

int gCancelAfterYields = 0;  // QVK_TEST_CANCEL_AFTER_YIELDS
int gHoldAtYield = 0;        // QVK_TEST_HOLD_AT_YIELD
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

void CatchInterrupts() { std::signal(SIGINT, OnInterrupt); }
bool Interrupted() { return gInterrupted != 0; }

fs::path PathFromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

std::string FullPath(const std::string& utf8) {
  std::error_code error;
  fs::path full = fs::absolute(PathFromUtf8(utf8), error);
  if (error) full = PathFromUtf8(utf8);
  full = full.lexically_normal();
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
      if (at != std::string::npos)
        h.platform().failPath(item.substr(0, at), item.substr(at + 1), kAccessDenied);
      else if (colon != std::string::npos)
        h.platform().fail(item.substr(0, colon), std::atoi(item.c_str() + colon + 1), kAccessDenied,
                          true);
      start = end + 1;
    }
  }
  gCancelAfterYields = PositiveNumber(Environment("QVK_TEST_CANCEL_AFTER_YIELDS"));
  gHoldAtYield = PositiveNumber(Environment("QVK_TEST_HOLD_AT_YIELD"));
  if (gCancelAfterYields || gHoldAtYield)
    h.platform().replace("GetTickCount", reinterpret_cast<void*>(&TestTickCount));
}

void AtYieldForTests(int yieldNumber) {
  if (gCancelAfterYields && yieldNumber == gCancelAfterYields) RaiseInterrupt();
  if (gHoldAtYield && yieldNumber == gHoldAtYield) {
    std::fprintf(stderr, "qvk: holding at yield %d for an interrupt\n", yieldNumber);
    std::fflush(stderr);
    for (int waited = 0; !Interrupted() && waited < 30000; waited += 10) SleepMilliseconds(10);
  }
}

}  // namespace qvk_tool
