// Running qvk from a test: what every system shares (run_qvk_posix.cpp and run_qvk_windows.cpp
// start the process).
#include "tests/qvk/run_qvk.h"

namespace qvkrun {

Outcome Start(const std::vector<std::string>& args, const Options& o, const TempDir& logs,
              const std::function<bool(int)>& whileRunning) {
  const std::string outPath = o.stdoutTo.empty() ? logs / "qvk.out" : o.stdoutTo;
  const std::string errPath = logs / "qvk.err";
  Env all = o.env;
  all.emplace_back("QVK_CHECK_LEAKS", "1");
  if (o.fileSizeLimit) {  // a coverage build's counters, which the limit would cut, go aside
    all.emplace_back("GCOV_PREFIX", logs / "counters");
    all.emplace_back("GCOV_ERROR_FILE", logs / "counters.err");
  } else if (!o.setpriv.empty()) {
    // Another user cannot write a coverage build's counters where they are: they go to a folder
    // of the run's that it may write, and no complaint of theirs mixes with qvk's stderr.
    namespace fs = std::filesystem;
    const fs::path counters = logs / "counters";
    std::error_code ec;
    fs::create_directory(counters, ec);
    fs::permissions(logs.path(), fs::perms::others_exec, fs::perm_options::add, ec);
    fs::permissions(counters, fs::perms::all, fs::perm_options::add, ec);
    all.emplace_back("GCOV_PREFIX", counters.string());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
  auto late = [&] { return o.seconds > 0 && std::chrono::steady_clock::now() > deadline; };
  Outcome r;
  const std::optional<int> exit =
      RunProcess(Launch{args, o, outPath, errPath, std::move(all), late}, whileRunning);
  if (!exit) return r;
  r.exit = *exit;
  if (o.stdoutTo.empty() && !o.stdoutClosed) r.out = qvktest::readFile(outPath);
  r.err = qvktest::readFile(errPath);
  return r;
}

}  // namespace qvkrun
