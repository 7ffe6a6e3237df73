// qvk: the system around the tool: console modes, Ctrl-C, paths as UTF-8, the command line as
// UTF-8 on Windows, and the test hooks. With system_posix.cpp and system_windows.cpp (what the
// system says about files), the only files of the tool that know which system it runs on.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/platform_calls.h"
#include "platform/win32.h"
#include "tools/qvk/qvk.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#include <winioctl.h>
#else
#include <unistd.h>
#endif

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
}  // namespace

void PrepareConsole() {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" stays "\n" in pipes and files
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
#endif
}

bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

void CatchInterrupts() { std::signal(SIGINT, OnInterrupt); }
bool Interrupted() { return gInterrupted != 0; }
void RaiseInterrupt() { std::raise(SIGINT); }

void SleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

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

bool MarkHidden(const fs::path& p) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesW(p.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != 0;
#else
  (void)p;
  return false;  // names beginning with a dot are hidden here
#endif
}

void MarkSparse(const fs::path& p) {
#if defined(_WIN32)
  HANDLE file = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD got = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
  CloseHandle(file);
#else
  (void)p;
#endif
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> out;
#if defined(_WIN32)
  (void)argv;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide) {
    for (int i = 0; i < n; ++i) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string text(size > 0 ? size - 1 : 0, '\0');
      if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
      out.push_back(text);
    }
    LocalFree(wide);
    return out;
  }
#endif
  for (int i = 0; i < argc; ++i) out.push_back(argv[i]);
  return out;
}

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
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
