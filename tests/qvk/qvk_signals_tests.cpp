// End-to-end tests of qvk: nothing is left behind on any signal. A copy stopped by SIGTERM,
// SIGHUP or a second Ctrl-C removes its partial file; the demo removes its folder when its
// reader goes (SIGPIPE, as `qvk demo | head -1`) or on SIGTERM; a SIGINT the shell set to be
// ignored stays ignored. Every run is bounded in time.
//
// POSIX signals: natively only (a Windows program gets none of these; under Wine a closed pipe
// is a failed write, shown in qvk_safety_tests.cpp).
#include "tests/qvk/run_qvk.h"

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using namespace qvkrun;

#if !defined(_WIN32)
std::vector<std::string> Leftovers(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// A copy held at its 3rd block (the test hook waits there for `signalsToEnd` signals, up to
// 30 s), sent `signals` one after the other; answers the outcome.
Outcome CopyStoppedBy(const TempDir& d, const std::vector<int>& signals, int signalsToEnd,
                      bool ignoreSigint = false) {
  TempDir logs;
  Options o = Within(60);
  o.env = {{"QVK_TEST_HOLD_AT_BLOCK", "3:" + std::to_string(signalsToEnd)}};
  o.sigintIgnored = ignoreSigint;
  size_t sent = 0;
  return Start({"copy", "--block", "512", d / "big", d / "out"}, o, logs, [&](int pid) {
    if (qvktest::readFile(logs / "qvk.err").find("holding") == std::string::npos) return true;
    if (sent < signals.size()) {
      kill(pid, signals[sent++]);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return sent < signals.size();
  });
}
#endif

// ---- The copy -------------------------------------------------------------------------------
TEST(QvkSignals, ACopyStoppedBySignalLeavesNoPartialFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals: natively only";
#else
  struct Case {
    std::vector<int> signals;
    int toEnd;     // the signals the held copy waits for
    int exit;      // 128 + the signal that ended qvk, or qvk's own exit
    bool message;  // qvk ends by itself, saying so
  };
  const Case cases[] = {
      {{SIGTERM}, 1, 128 + SIGTERM, true},
      {{SIGHUP}, 1, 128 + SIGHUP, true},
      {{SIGINT}, 1, 130, true},
      {{SIGINT, SIGINT}, 2, 128 + SIGINT, false},  // the second Ctrl-C stops it at once
      {{SIGTERM, SIGINT}, 2, 128 + SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.signals));
    TempDir d;
    qvktest::writeFile(d / "big", std::string(64 * 1024, 'x'));
    const Outcome r = CopyStoppedBy(d, c.signals, c.toEnd);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(Leftovers(d.path(), ".qvk-copy-"), std::vector<std::string>{});
    EXPECT_FALSE(qvktest::exists(d / "out"));
    if (c.message) {
      EXPECT_NE(r.err.find("interrupted; the partial copy was removed"), std::string::npos)
          << r.err;
    }
  }
#endif
}

// A SIGINT ignored by whoever started qvk (a background job of a script) stays ignored, as du
// leaves it: the held copy goes on until the SIGTERM that follows.
TEST(QvkSignals, AnIgnoredSigintStaysIgnored) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals: natively only";
#else
  TempDir d;
  qvktest::writeFile(d / "big", std::string(64 * 1024, 'x'));
  const Outcome r = CopyStoppedBy(d, {SIGINT, SIGTERM}, 1, true);
  EXPECT_EQ(r.exit, 128 + SIGTERM) << r.err;
  EXPECT_EQ(Leftovers(d.path(), ".qvk-copy-"), std::vector<std::string>{});
#endif
}

// ---- The demo -------------------------------------------------------------------------------
// `qvk demo | head -1`: the reader goes after the first line, and the demo, with its 5 GiB
// sparse file made, removes its folder on the SIGPIPE and ends by it, saying nothing.
TEST(QvkSignals, TheDemoRemovesItsFolderWhenItsReaderGoes) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals: natively only";
#else
  TempDir tmp;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string exe = QvkPath(), err = tmp / "qvk.err";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    dup2(e, 2);
    signal(SIGPIPE, SIG_DFL);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "demo", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char c = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1)
    line += c;
  close(fds[0]);  // head -1 has its line
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
    if (waited > 60000) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(line.rfind("qvk demo: a small tree in ", 0), 0u) << line;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(qvktest::readFile(err), "");
  EXPECT_EQ(Leftovers(tmp.path(), "qvk-demo-"), std::vector<std::string>{});
#endif
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails (ERROR_NO_DATA). There
// too the demo ends quietly, as natively, with the exit code 141 that a shell shows for an end
// by SIGPIPE, and removes its folder (made in %TMP% before its first line is written).
TEST(QvkSignals, OnWindowsTheDemoEndsQuietlyWhenItsReaderGoes) {
#if !defined(_WIN32)
  GTEST_SKIP() << "natively the reader's going is SIGPIPE (the test above)";
#else
  TempDir tmp;
  Options o = Within(120);
  o.stdoutClosed = true;
  o.env = {{"TMP", tmp.path()}, {"TEMP", tmp.path()}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"demo"}, std::vector<std::string>{"list", tmp.path()}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = QvkWith(args, o);
    EXPECT_EQ(r.exit, 141);
    EXPECT_EQ(r.err, "");
    size_t left = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++left;
    EXPECT_EQ(left, 0u);
  }
#endif
}

#if defined(_WIN32)
// The entries of `folder` whose names begin with `prefix`, once the system has had up to 30 s
// to remove them (the watcher removes a dead copy's file once the system has closed its
// handles).
std::vector<std::string> LeftoversAfterAWhile(const std::string& folder,
                                              const std::string& prefix) {
  std::vector<std::string> found;
  for (int waited = 0; waited <= 30000; waited += 100) {
    found.clear();
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(folder))) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    if (found.empty()) break;
    Sleep(100);
  }
  return found;
}

// Sends the Linux signal `name` to the Linux process of the qvk.exe that writes its stderr to
// the file `err` (as the system resolves its name): that process alone holds it open (its
// watchers inherit no handle; Wine's server, which holds it too, is no qvk.exe).
void SignalQvkWritingTo(const std::string& err, const char* name) {
  RunLinux("t=$(realpath '" + UnixPath(err) +
           "'); for p in /proc/[0-9]*; do case $(cat $p/cmdline 2>/dev/null | tr '\\0' ' ') in "
           "*--qvk-remove-when-gone*) ;; *qvk.exe*) for f in $p/fd/*; do "
           "case $(readlink $f 2>/dev/null) in $t) kill -" +
           std::string(name) + " ${p#/proc/}; break;; esac; done;; esac; done; true");
}
#endif

// Under Wine a Windows program cannot catch SIGTERM, SIGHUP or SIGKILL: each ends qvk.exe at
// once. The partial copy is still removed, by the watcher qvk starts for it (Windows' process
// objects are signalled however a process ends), and so it is when Windows ends qvk after the
// console's close, a logoff or a shutdown (QVK_TEST_CONSOLE_EVENT calls qvk's handler as the
// system does, on a thread of its own, and ends the process after it, which Wine cannot be
// made to do from a test); Ctrl-Break stops it as Ctrl-C does.
TEST(QvkSignals, OnWindowsACopyEndedFromOutsideLeavesNoPartialFile) {
#if !defined(_WIN32)
  GTEST_SKIP() << "natively SIGTERM and SIGHUP are caught (the tests above); a SIGKILL leaves "
                  "the partial file, as it leaves cp's";
#else
  struct Case {
    const char* linuxSignal;   // sent to qvk.exe's Linux process, or
    const char* consoleEvent;  // delivered to its console handler
  };
  const Case cases[] = {{"TERM", nullptr},  {"HUP", nullptr},    {"KILL", nullptr},
                        {nullptr, "close"}, {nullptr, "logoff"}, {nullptr, "shutdown"},
                        {nullptr, "break"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linuxSignal ? c.linuxSignal : c.consoleEvent);
    TempDir d, logs;
    qvktest::writeFile(d / "big", std::string(64 * 1024, 'x'));
    Options o = Within(60);
    o.env = {{"QVK_TEST_HOLD_AT_BLOCK", "3:1"}};
    if (c.consoleEvent) o.env.emplace_back("QVK_TEST_CONSOLE_EVENT", c.consoleEvent);
    bool sent = false;
    const Outcome r = Start({"copy", "--block", "512", d / "big", d / "out"}, o, logs, [&](int) {
      if (qvktest::readFile(logs / "qvk.err").find("holding") == std::string::npos) return true;
      if (!c.linuxSignal) return true;  // the hook ends it
      if (!sent) SignalQvkWritingTo(logs / "qvk.err", c.linuxSignal);
      sent = true;
      return false;
    });
    EXPECT_EQ(sent, c.linuxSignal != nullptr);  // (Wine answers 0 for a Linux signal's end)
    if (c.consoleEvent && std::string(c.consoleEvent) != "break") {
      EXPECT_NE(r.exit, 0);
    }
    if (c.consoleEvent && std::string(c.consoleEvent) == "break") {
      EXPECT_EQ(r.exit, 130);
      EXPECT_NE(r.err.find("interrupted; the partial copy was removed"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(LeftoversAfterAWhile(d.path(), ".qvk-copy-"), std::vector<std::string>{});
    EXPECT_FALSE(qvktest::exists(d / "out"));
  }
#endif
}

// The demo ended by SIGTERM under Wine, held in its copy: its folder, with the 5 GiB sparse
// file, goes too.
TEST(QvkSignals, OnWindowsTheDemoEndedFromOutsideLeavesNoFolder) {
#if !defined(_WIN32)
  GTEST_SKIP() << "natively SIGTERM is caught (TheDemoRemovesItsFolderWhenItsReaderGoes and the "
                  "copy's cases)";
#else
  TempDir tmp, logs;
  Options o = Within(120);
  o.env = {{"QVK_TEST_HOLD_AT_BLOCK", "1:1"}, {"TMP", tmp.path()}, {"TEMP", tmp.path()}};
  bool sent = false;
  const Outcome r = Start({"demo"}, o, logs, [&](int) {
    if (qvktest::readFile(logs / "qvk.err").find("holding") == std::string::npos) return true;
    SignalQvkWritingTo(logs / "qvk.err", "TERM");
    sent = true;
    return false;
  });
  EXPECT_TRUE(sent);
  EXPECT_EQ(r.out.find("\nremoved "), std::string::npos) << "the demo was not ended: " << r.out;
  EXPECT_EQ(LeftoversAfterAWhile(tmp.path(), "qvk-demo-"), std::vector<std::string>{});
#endif
}

}  // namespace
