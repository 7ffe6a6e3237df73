// Running the built qvk from a test, as a person or a script would: arguments as UTF-8, extra
// environment, stdout and stderr captured whole, the exit code. Every run asks qvk to prove it
// left nothing behind in the host (QVK_CHECK_LEAKS). qvk is the program beside the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qvkrun {

using qvktest::TempDir;
using Json = nlohmann::json;
using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int exit = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

inline std::string QvkPath() {
#if defined(_WIN32)
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
  const auto utf8 =
      (std::filesystem::path(std::wstring(self, n)).parent_path() / "qvk.exe").u8string();
  return std::string(utf8.begin(), utf8.end());
#else
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / "qvk").string();
#endif
}

#if defined(_WIN32)
inline std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
  return w;
}

// One argument quoted as the C runtime splits a command line.
inline std::wstring Quote(const std::wstring& a) {
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}
#endif

// Starts qvk with `args`, stdout and stderr going to files in `logs`; `whileRunning` is called
// with the process id (natively) until it answers false or qvk ends.
template <class Poll>
Outcome Start(const std::vector<std::string>& args, const Env& env, const TempDir& logs,
              Poll whileRunning) {
  const std::string outPath = logs / "qvk.out", errPath = logs / "qvk.err";
  Env all = env;
  all.emplace_back("QVK_CHECK_LEAKS", "1");
  Outcome r;
#if defined(_WIN32)
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(Wide(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(Wide(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring line = Quote(Wide(QvkPath()));
  for (const std::string& a : args) line += L" " + Quote(Wide(a));
  for (const auto& [k, v] : all) SetEnvironmentVariableW(Wide(k).c_str(), Wide(v).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  for (const auto& [k, v] : all) SetEnvironmentVariableW(Wide(k).c_str(), nullptr);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) return r;
  while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT && whileRunning(0)) {
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  r.exit = int(code);
#else
  const std::string exe = QvkPath();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    const int err = ::open(errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& [k, v] : all) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  bool polling = true;
  while (waitpid(pid, &status, polling ? WNOHANG : 0) == 0) {
    polling = whileRunning(pid);
    if (polling) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  r.out = qvktest::readFile(outPath);
  r.err = qvktest::readFile(errPath);
  return r;
}

inline Outcome Qvk(const std::vector<std::string>& args, const Env& env = {}) {
  TempDir logs;
  return Start(args, env, logs, [](int) { return true; });
}

inline Json ParsedOut(const Outcome& r) {
  Json j = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

// The space a file takes on disk as the system counts it: its blocks natively, its allocation
// size on Windows (under Wine the same blocks; Wine's GetCompressedFileSizeW answers the
// length instead). UINT64_MAX when it cannot be told.
inline uint64_t AllocatedBytes(const std::string& path) {
#if defined(_WIN32)
  HANDLE file = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return UINT64_MAX;
  FILE_STANDARD_INFO info{};
  const BOOL ok = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
  CloseHandle(file);
  return ok ? uint64_t(info.AllocationSize.QuadPart) : UINT64_MAX;
#else
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 ? uint64_t(s.st_blocks) * 512 : UINT64_MAX;
#endif
}

inline std::set<std::string> Keys(const Json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
  return keys;
}

}  // namespace qvkrun
