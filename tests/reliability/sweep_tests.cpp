// Failure sweeps: each scenario of scenarios.h is run once clean to count the allocations, host
// calls and platform calls it makes, then once for every call index N with the Nth of them
// failing: the Nth GlobalAlloc answering null, the Nth REALBuildString, newMemoryBlock,
// PluginNewInstance, REALConvertString, REALpathFromFolderItem, FolderItemFromPath or
// GetFolderItem answering null, and the Nth platform call of any name failing with a plausible
// error. Every run starts on a freshly loaded plug-in, so that the first-use caches meet the
// failure too; each must answer as the failure is documented to, and end with nothing leaked.
#include <iostream>

#include "tests/reliability/scenarios.h"
#include "tests/support/calls.h"

namespace {

using qvkrel::Answers;
using qvkrel::Fixture;
using qvkrel::HostCode;
using qvkrel::Scenario;

enum class How { Allocation, HostEntry, AnyPlatformCall };

using host::Call;
using host::Failable;

struct Failure {
  const char* name;
  How how;
  Failable entry = {};  // How::HostEntry: the entry that fails
};

#define QVK_ENTRY(e) \
  { #e, How::HostEntry, Failable::e }
const Failure kFailures[] = {
    {"GlobalAlloc", How::Allocation},
    QVK_ENTRY(REALBuildString),
    QVK_ENTRY(newMemoryBlock),
    QVK_ENTRY(PluginNewInstance),
    QVK_ENTRY(REALConvertString),
    QVK_ENTRY(REALpathFromFolderItem),
    QVK_ENTRY(FolderItemFromPath),
    QVK_ENTRY(GetFolderItem),
    {"any platform call", How::AnyPlatformCall},
};
#undef QVK_ENTRY

// Calls whose failure goes unreported and changes what later steps read: a lost write or
// resize, or a move that did not happen.
bool Cascades(Call call) {
  return call == Call::WriteFile || call == Call::SetEndOfFile || call == Call::SetFilePointer;
}

class Sweep : public qvktest::HostTest,
              public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {
 protected:
  const Scenario& scenario() const { return qvkrel::Scenarios()[std::get<0>(GetParam())]; }
  const Failure& failure() const { return kFailures[std::get<1>(GetParam())]; }

  // A fresh plug-in with the walk's clock made predictable, and zeroed counts.
  void fresh() {
    reload({});
    qvktest::replace(QVK_CALL(GetTickCount), &qvkrel::SteppingClock);
    platform().resetCounts();
    h().resetCounts();
  }
  void run(Answers& answers, bool cascades = false) {
    HostCode r{h(), answers, fixture_};
    scenario().run(r, cascades);
  }
  // How many calls of the kind the clean run made.
  int counted() {
    if (failure().how == How::Allocation) return platform().calls(Call::GlobalAlloc);
    return h().called(failure().name);
  }
  void inject(int n) {
    if (failure().how == How::Allocation)
      platform().fail(Call::GlobalAlloc, n, ERROR_NOT_ENOUGH_MEMORY);
    else if (failure().how == How::HostEntry)
      h().failCall(failure().entry, n);
    else
      platform().failAny(n);
  }

  Fixture fixture_;
};

TEST_P(Sweep, AnswersAsDocumentedAndLeaksNothing) {
  Answers answers;
  fresh();
  run(answers, false);
  ASSERT_TRUE(answers.faults.empty()) << "clean run:\n" << answers.report();
  ASSERT_EQ(h().leaks(), "") << "clean run";
  int clean = counted();
  answers.learning = false;

  int runs = 0;
  for (int n = 1; failure().how == How::AnyPlatformCall || n <= clean; ++n) {
    SCOPED_TRACE(std::string(scenario().name) + ", failing " + failure().name + " number " +
                 std::to_string(n));
    fresh();
    answers.faults.clear();
    inject(n);
    bool cascades = false;
    run(answers);
    if (failure().how == How::AnyPlatformCall) {
      std::optional<Call> failed = platform().failedAny();
      if (!failed) break;  // the scenario makes fewer calls than n
      cascades = Cascades(*failed);
      SCOPED_TRACE(std::string("the failed call was ") + host::nameOf(*failed));
      if (!cascades) {
        EXPECT_TRUE(answers.faults.empty()) << answers.report();
      }
    } else {
      EXPECT_GE(counted(), n) << "the failure was not reached";
      EXPECT_TRUE(answers.faults.empty()) << answers.report();
    }
    platform().clear();
    EXPECT_EQ(h().leaks(), "");
    ++runs;
    if (HasFailure()) break;  // the first run that fails tells the story
  }
  if (failure().how == How::AnyPlatformCall) clean = runs;
  std::cout << "[ sweep    ] " << scenario().name << ", " << failure().name << ": " << runs
            << " injected failures (the clean run made " << clean << " such calls and gave "
            << answers.learned() << " answers)\n";
}

std::string SweepName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  std::string name = std::string(qvkrel::Scenarios()[std::get<0>(info.param)].name) + "_" +
                     kFailures[std::get<1>(info.param)].name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Sweep,
                         ::testing::Combine(::testing::Range<size_t>(0, 5),
                                            ::testing::Range<size_t>(0, std::size(kFailures))),
                         SweepName);

}  // namespace
