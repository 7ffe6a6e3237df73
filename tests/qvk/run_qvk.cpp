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
