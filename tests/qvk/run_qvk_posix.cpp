// Running qvk from a test, natively: fork and exec, its output to files (or a pipe closed at
// the other end), the limits a test asks for, and waitpid.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/qvk/run_qvk.h"

namespace qvkrun {

std::string QvkPath() {
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / "qvk").string();
}

namespace {

// In the child: its stdout and stderr, limits and environment as the test asks, then qvk.
[[noreturn]] void ExecQvk(const Launch& l, const std::string& exe, const int closedPipe[2]) {
  const Options& o = l.o;
  const int out = o.stdoutClosed
                      ? closedPipe[1]
                      : ::open(l.outPath.c_str(),
                               o.stdoutTo.empty() ? O_CREAT | O_TRUNC | O_WRONLY : O_WRONLY, 0644);
  const int err = ::open(l.errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (o.stdoutClosed) {
    close(closedPipe[0]);
    signal(SIGPIPE, SIG_IGN);
  }
  dup2(out, 1);
  dup2(err, 2);
  if (o.fileSizeLimit) {
    const rlimit limit{rlim_t(o.fileSizeLimit), rlim_t(o.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
  }
  if (o.umask >= 0) ::umask(mode_t(o.umask));
  if (o.sigintIgnored) signal(SIGINT, SIG_IGN);
  for (const auto& [k, v] : l.env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  if (!o.setpriv.empty()) {
    argv.push_back(const_cast<char*>("setpriv"));
    for (const std::string& a : o.setpriv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>("--"));
  }
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (o.setpriv.empty())
    execv(exe.c_str(), argv.data());
  else
    execvp("setpriv", argv.data());
  _exit(127);
}

}  // namespace

std::optional<int> RunProcess(const Launch& l, const std::function<bool(int)>& whileRunning) {
  const std::string exe = QvkPath();
  int closedPipe[2] = {-1, -1};
  if (l.o.stdoutClosed && pipe(closedPipe) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) ExecQvk(l, exe, closedPipe);
  if (l.o.stdoutClosed) {
    close(closedPipe[0]);
    close(closedPipe[1]);
  }
  int status = 0;
  bool polling = true, killed = false;
  while (waitpid(pid, &status, polling || l.o.seconds ? WNOHANG : 0) == 0) {
    if (l.late() && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (polling) polling = whileRunning(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return killed ? kTimedOut : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qvkrun
