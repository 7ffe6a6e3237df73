// Missing host entries: each entry the plug-in uses is withheld in turn, from the load on (the
// resolver never answers it) and from after the load (registration went through, then the entry
// is gone), and every scenario of scenarios.h runs. The operation that needs the entry answers
// nil, 0 or false or does nothing; everything else answers as on a full host; nothing crashes
// and nothing leaks.
#include <algorithm>

#include "tests/reliability/scenarios.h"
#include "tests/support/calls.h"

namespace {

using qvkrel::Answers;
using qvkrel::Fixture;
using qvkrel::HostCode;

// What withholding an entry is allowed to change beyond the failure answers.
enum Allowance : unsigned {
  kNone = 0,
  kText = 1,          // strings keep another encoding: names read differently
  kFileBytes = 2,     // a write form does nothing: the written file differs
  kReferences = 4,    // references cannot be taken or dropped: the host's counts go wrong,
                      // and a held folder item can die under the plug-in
  kUnregistered = 8,  // classes are missing: host code cannot reach them
};

struct Entry {
  const char* name;
  unsigned allowance;
};

const Entry kEntries[] = {
    {"RegisterPluginVersion", kNone},
    {"PluginRegisterClass", kUnregistered},
    {"PluginRegisterClassExtension", kUnregistered},
    {"REALGetRBVersion", kNone},
    {"PluginNewInstance", kNone},
    {"REALLockObject", kReferences},
    {"REALUnlockObject", kReferences},
    {"REALLockString", kReferences},
    {"REALUnlockString", kReferences},
    {"REALBuildString", kNone},
    {"REALGetStringEncoding", kNone},
    {"REALSetStringEncoding", kText},
    {"REALConvertString", kNone},
    {"REALGetFontEncoding", kNone},
    {"REALpathFromFolderItem", kNone},
    {"FolderItemFromPath", kNone},
    {"REALLoadGlobalMethod", kNone},
    {"newMemoryBlock", kNone},
    {"memoryBlockGetPtr", kFileBytes},
    {"REALYieldToRB", kNone},
};

// Runs the scenarios of scenarios.h on the current host.
class ScenarioRun : public qvktest::HostTest {
 protected:
  void prepare() { qvktest::replace(QVK_CALL(GetTickCount), &qvkrel::SteppingClock); }
  // Runs every scenario; host code's own errors (a class or member the host does not have)
  // are answers too.
  void runAll(Answers& answers) {
    for (const qvkrel::Scenario& s : qvkrel::Scenarios()) {
      HostCode r{h(), answers, fixture_};
      answers.scenario = std::string(s.name) + ": ";
      try {
        s.run(r, false);
      } catch (const std::exception& e) {
        answers.expect("host code", std::string("error: ") + e.what(), "");
      }
    }
  }
  Fixture fixture_;
};

class MissingEntry : public ScenarioRun,
                     public ::testing::WithParamInterface<std::tuple<size_t, bool>> {
 protected:
  const Entry& entry() const { return kEntries[std::get<0>(GetParam())]; }
  bool fromLoad() const { return std::get<1>(GetParam()); }
};

// The entry cache: from the load on, the resolver is asked for each entry once at most, however
// often the plug-in uses it (every scenario runs twice).
using EntryCache = ScenarioRun;
TEST_F(EntryCache, EachEntryIsAskedForOnceAtMost) {
  reload({});
  prepare();
  Answers answers;
  runAll(answers);
  answers.learning = false;
  runAll(answers);
  ASSERT_TRUE(answers.faults.empty()) << answers.report();
  int usedAgain = 0;
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    if (h().called(e.name) < 2) continue;
    ++usedAgain;
    EXPECT_LE(h().asked(e.name), 1) << "called " << h().called(e.name) << " times";
  }
  EXPECT_GT(usedAgain, 10);
}

TEST_P(MissingEntry, OnlyWhatNeedsItFails) {
  prepare();
  Answers answers;
  runAll(answers);
  ASSERT_TRUE(answers.faults.empty()) << answers.report();
  ASSERT_EQ(h().leaks(), "");
  answers.learning = false;

  host::HostOptions options;
  if (fromLoad()) options.withheld = {entry().name};
  reload(options);
  prepare();
  if (!fromLoad()) h().withhold(entry().name);
  h().resetCounts();

  if (fromLoad() && (entry().allowance & kUnregistered)) {
    // Registration without the entry: the definitions it would have handed over are missing,
    // the others are there.
    bool extension = std::string(entry().name) == "PluginRegisterClassExtension";
    for (const char* name : {"MegafileQVK", "ResStreamQVK", "DirectorySizeQVK", "FileListQVK"})
      EXPECT_EQ(h().findClass(name) != nullptr, extension) << name;
    EXPECT_EQ(h().findClass("folderitem") != nullptr, !extension);
  }
  runAll(answers);

  std::vector<std::string> faults;
  for (const std::string& f : answers.faults) {
    bool text = f.find("str ") != std::string::npos || f.find("item ") != std::string::npos;
    if ((entry().allowance & kText) && text) continue;
    if ((entry().allowance & kFileBytes) && f.find("file bytes") != std::string::npos) continue;
    if ((entry().allowance & kReferences) && f.find("host code") != std::string::npos) continue;
    if ((entry().allowance & kUnregistered) && fromLoad()) continue;
    faults.push_back(f);
  }
  std::string report;
  for (const std::string& f : faults) report += f + "\n";
  EXPECT_TRUE(faults.empty()) << report;

  if (entry().allowance & (kReferences | kUnregistered)) {
    // Without the entry the host's reference counts cannot balance (a folder item held without
    // a reference is gone when host code drops its own), or the plug-in asks for instances of
    // classes the host never took; what matters is that the plug-in did not crash and closed
    // every file, search and allocation.
    EXPECT_EQ(platform().leaks(), "");
    reload({});
  }
}

std::string EntryName(const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
  return std::string(kEntries[std::get<0>(info.param)].name) +
         (std::get<1>(info.param) ? "_FromLoad" : "_AfterLoad");
}

INSTANTIATE_TEST_SUITE_P(Entries, MissingEntry,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kEntries)),
                                            ::testing::Bool()),
                         EntryName);

}  // namespace
