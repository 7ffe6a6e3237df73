// qvk out of memory: with the Nth allocation of the process failing (QVK_TEST_FAIL_ALLOCATION,
// static initialisers included), every run either ends as the clean run does or ends with
// exactly "qvk: out of memory" and exit 1, nothing half-written: on stdout at most the whole
// lines that came before (a JSON document is written whole or not at all), no partial copy
// left, the target as it was.
#include "tests/qvk/run_qvk.h"

namespace {

using namespace qvkrun;

// How many allocations a clean run of `args` makes: the hook says so when its Nth never came.
long AllocationsOf(const std::vector<std::string>& args) {
  const Outcome r = Qvk(args, {{"QVK_TEST_FAIL_ALLOCATION", "1000000000"}});
  const std::string said = "qvk: test hook 'QVK_TEST_FAIL_ALLOCATION': only ";
  const size_t at = r.err.find(said);
  EXPECT_NE(at, std::string::npos) << r.err;
  return at == std::string::npos ? 0 : std::atol(r.err.c_str() + at + said.size());
}

// The allocations to fail: with `first`, every one of the first 64 (the static initialisers
// and the command line; every other under Wine, where each run costs far more); then some 60
// natively and 32 under Wine, spread over the rest at a stride that is no round number.
std::vector<long> AllocationsToFail(long total, bool first) {
  std::vector<long> out;
  const bool wine = qvktest::onWindows();
  for (long n = 1; first && n <= total && n <= 64; n += wine ? 2 : 1) out.push_back(n);
  const long runs = wine ? 32 : 60;
  const long stride = std::max(1L, (total - 64) / runs) | 1;
  for (long n = 65 + stride / 2; n <= total; n += stride) out.push_back(n);
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::function<void()> prepare;  // before each run
};

// The folder holds its own entries and no other (no partial copy), the target either as it was
// or the whole copy, and the new copy either whole or absent.
void ExpectNothingHalfWritten(const TempDir& d) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(d.path())))
    names.insert(e.path().filename().string());
  names.erase("new");
  EXPECT_EQ(names, (std::set<std::string>{"file", "folder", "target"}));
  const std::string target = qvktest::readFile(d / "target");
  EXPECT_TRUE(target == "the target as it was" || target == "some bytes of a file") << target;
  if (qvktest::exists(d / "new")) {
    EXPECT_EQ(qvktest::readFile(d / "new"), "some bytes of a file");
  }
}

TEST(QvkOutOfMemory, EveryFailedAllocationEndsAsOutOfMemory) {
  TempDir d;
  qvktest::writeFile(d / "file", "some bytes of a file");
  qvktest::makeDir(d / "folder");
  qvktest::writeFile(qvktest::join(d / "folder", "inner"), "12345");
  auto asBefore = [&] {
    qvktest::writeFile(d / "target", "the target as it was");
    qvktest::removeAll(d / "new");
  };
  const Case cases[] = {
      {"info", {"info", d / "file", "--json"}, asBefore},
      {"list", {"list", d.path(), "--tree", "--json"}, asBefore},
      {"size", {"size", d / "folder"}, asBefore},
      {"copy", {"copy", d / "file", d / "new"}, asBefore},
      {"copy --force", {"copy", "--force", d / "file", d / "target"}, asBefore},
      {"help", {"copy", "--help"}, asBefore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const Outcome clean = Qvk(c.args);
    c.prepare();
    const long total = AllocationsOf(c.args);
    ASSERT_GT(total, 64);
    int outOfMemory = 0, wrong = 0;
    const std::vector<long> failing = AllocationsToFail(total, &c == &cases[0]);
    for (long n : failing) {
      c.prepare();
      Options o = Within(60);
      o.env = {{"QVK_TEST_FAIL_ALLOCATION", std::to_string(n)}};
      const Outcome r = QvkWith(c.args, o);
      const bool asClean = r.exit == clean.exit && r.out == clean.out && r.err == clean.err;
      const bool whole = r.out.empty() || (clean.out.rfind(r.out, 0) == 0 && r.out.back() == '\n');
      const bool failed = r.exit == 1 && whole && r.err == "qvk: out of memory\n";
      if (failed) ++outOfMemory;
      if (!asClean && !failed && ++wrong <= 3)
        ADD_FAILURE() << "allocation " << n << " of " << total << ": exit " << r.exit
                      << "\nstdout: " << r.out.substr(0, 200) << "\nstderr: " << r.err;
      ExpectNothingHalfWritten(d);
    }
    EXPECT_EQ(wrong, 0) << "of " << failing.size() << " runs";
    EXPECT_GT(outOfMemory, 0);
  }
}

}  // namespace
