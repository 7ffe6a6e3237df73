// Running the built qvk from a test, as a person or a script would: arguments as UTF-8, extra
// environment, stdout and stderr captured whole (or stdout sent where a test says), the exit
// code, and a time limit. Every run asks qvk to prove it left nothing behind in the host
// (QVK_CHECK_LEAKS). qvk is the program beside the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qvkrun {

using qvktest::TempDir;
using Json = nlohmann::json;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr int kTimedOut = -2;  // the exit of a run that was killed at its time limit

struct Outcome {
  int exit = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

// How qvk is run, beyond its arguments.
struct Options {
  Env env;
  std::string stdoutTo;        // a file for stdout (such as /dev/full) in place of a capture
  bool stdoutClosed = false;   // stdout a pipe whose reading end is closed (SIGPIPE ignored)
  int seconds = 0;             // killed after this long, the exit then kTimedOut; 0: no limit
  uint64_t fileSizeLimit = 0;  // natively RLIMIT_FSIZE in bytes, SIGXFSZ ignored; 0: none
  int umask = -1;              // natively the umask qvk starts with; -1: the test's own
  bool sigintIgnored =
      false;  // natively qvk starts with SIGINT ignored (a script's background job)
  // Natively, a test run as root: qvk run as another user through setpriv with these options
  // (such as --reuid=nobody); empty: as the test's own user.
  std::vector<std::string> setpriv{};
};

std::string QvkPath();  // the qvk beside the test's own program
#if defined(_WIN32)
std::wstring Wide(const std::string& utf8);
#endif

// Starts qvk with `args`, stdout and stderr going to files in `logs`; `whileRunning` is called
// with the process id (natively) until it answers false or qvk ends (run_qvk.cpp).
Outcome Start(const std::vector<std::string>& args, const Options& o, const TempDir& logs,
              const std::function<bool(int)>& whileRunning);

// One run of qvk as Start prepares it, for the system's own process calls (run_qvk_posix.cpp,
// run_qvk_windows.cpp).
struct Launch {
  const std::vector<std::string>& args;
  const Options& o;
  std::string outPath;         // stdout's file, unless o.stdoutClosed
  std::string errPath;         // stderr's file
  Env env;                     // set for qvk beyond the test's own
  std::function<bool()> late;  // the time limit has passed
};
// Runs qvk as `l` says until it ends, killed when it runs late; answers its exit (kTimedOut
// when killed), or nullopt when it could not be started.
std::optional<int> RunProcess(const Launch& l, const std::function<bool(int)>& whileRunning);

inline Outcome QvkWith(const std::vector<std::string>& args, const Options& o) {
  TempDir logs;
  return Start(args, o, logs, [](int) { return true; });
}

inline Outcome Qvk(const std::vector<std::string>& args, const Env& env = {}) {
  Options o;
  o.env = env;
  return QvkWith(args, o);
}

// qvk run with `args` fails as the tools beside it do: exit 1, nothing on stdout and exactly
// the error line `line` on stderr.
inline void ExpectFailsWith(const std::vector<std::string>& args, const std::string& line) {
  SCOPED_TRACE(::testing::PrintToString(args));
  const Outcome r = Qvk(args);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, line + "\n");
}

// Every command qvk has, as qvk --help lists them (from its one list of commands): a table that
// must cover every command checks itself against this.
inline std::vector<std::string> Commands() {
  const Outcome r = Qvk({"--help"});
  std::vector<std::string> names;
  const size_t at = r.out.find("\nSubcommands:\n");
  if (at == std::string::npos) return names;
  for (size_t line = at + 14; line < r.out.size() && r.out.compare(line, 2, "  ") == 0;) {
    const size_t end = r.out.find('\n', line);
    const size_t name = r.out.find_first_not_of(' ', line);
    names.push_back(r.out.substr(name, r.out.find(' ', name) - name));
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return names;
}

inline Options Within(int seconds) {  // a run that may block: killed after `seconds`
  Options o;
  o.seconds = seconds;
  return o;
}

// ---- The Linux file system below Wine ------------------------------------------------------
// FIFOs and file modes are made with the system's own calls natively. Under Wine, which shows
// the Linux file system to a Windows program but keeps no ACLs there (Windows would deny access
// by ACL), the Linux program itself is run: Wine starts one for a Windows program.
#if defined(_WIN32)
inline std::string UnixPath(const std::string& windowsPath) {
  using Convert = char*(CDECL*)(LPCWSTR);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix = convert ? convert(Wide(windowsPath).c_str()) : nullptr;
  const std::string out = unix ? unix : "";
  if (unix) HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Runs `script` (no double quotes in it) with the Linux shell and waits for it: Wine does not
// wait for a Linux program, so the script leaves its exit status in a file that is waited for.
inline void RunLinux(const std::string& script) {
  TempDir marks;
  const std::string mark = marks / "status";
  std::wstring line =
      Wide("/bin/sh -c \"" + script + "; echo $? > '" + UnixPath(marks.path()) + "/status'\"");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << script;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  for (int waited = 0; waited < 30000 && qvktest::readFile(mark).empty(); waited += 20) Sleep(20);
  ASSERT_EQ(qvktest::readFile(mark), "0\n") << script;
}
#endif

inline void SetMode(const std::string& path, unsigned mode) {
#if defined(_WIN32)
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", mode);
  RunLinux("chmod " + std::string(octal) + " '" + UnixPath(path) + "'");
#else
  ASSERT_EQ(::chmod(path.c_str(), mode_t(mode)), 0) << path;
#endif
}

inline unsigned ModeOf(const std::string& path) {  // natively; 0 where there are none
#if defined(_WIN32)
  (void)path;
  return 0;
#else
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
#endif
}

// A symbolic link made with the Linux system's own call (under Wine through the Linux shell, as
// Wine's CreateSymbolicLinkW makes nothing on its drives).
inline void MakeLink(const std::string& link, const std::string& relativeTarget) {
#if defined(_WIN32)
  RunLinux("ln -s '" + relativeTarget + "' '" + UnixPath(link) + "'");
#else
  ASSERT_EQ(::symlink(relativeTarget.c_str(), link.c_str()), 0) << link;
#endif
}

inline void MakeFifo(const std::string& path) {
#if defined(_WIN32)
  RunLinux("mkfifo '" + UnixPath(path) + "'");  // Wine answers no attributes for it
#else
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
#endif
}

// A FIFO removed before the folder it is in: under Wine the removal of a folder does not end
// when it holds one.
struct RemovedFirst {
  std::string path;
  ~RemovedFirst() {
#if defined(_WIN32)
    RunLinux("rm -f '" + UnixPath(path) + "'");
#endif
  }
};

// A null device of the test's own at `path`, so that a copy that wrongly wrote to or replaced
// it would harm nothing of the machine: true when it was made (only root can make one).
inline bool MakeNullDevice(const std::string& path) {
#if defined(_WIN32)
  RunLinux("[ $(id -u) -ne 0 ] || mknod '" + UnixPath(path) + "' c 1 3 || true");
  return qvktest::exists(path);
#else
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
#endif
}

// Whether `path` is still what `test -KIND` tells (p a FIFO, c a character device).
inline bool IsOfKind(const std::string& path, char kind) {
#if defined(_WIN32)
  TempDir marks;
  RunLinux(std::string("test -") + kind + " '" + UnixPath(path) + "' && touch '" +
           UnixPath(marks / "yes") + "'; true");
  return qvktest::exists(marks / "yes");
#else
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return kind == 'p' ? S_ISFIFO(st.st_mode) : kind == 'c' && S_ISCHR(st.st_mode);
#endif
}

// The system's text for a reason: natively strerror's, on Windows (Wine) FormatMessage's.
inline std::string Reason(const std::string& posix, const std::string& windows) {
  return qvktest::onWindows() ? windows : posix;
}

// A file the test process may not read: when it still can, permissions do not bind it (it is
// root, or Wine's file system ignores them), and the test cannot show a denial.
inline bool PermissionsBind(const std::string& dir) {
  const std::string probe = qvktest::join(dir, "probe");
  qvktest::writeFile(probe, "x");
  SetMode(probe, 0);
  const bool binds = qvktest::readFile(probe).empty();
  SetMode(probe, 0600);
  qvktest::removeAll(probe);
  return binds;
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
