// DirectorySizeQVK as host code sees it: Update, Close and CalculateDirectorySizeQVK over
// fixture trees made here, the derived totals after every run, failures part-way down the
// tree, yielding on a clock the test drives, and what host code may do during a yield.
//
// Hidden entries are made with names beginning with a dot, which both builds report hidden;
// under Wine the hidden attribute as well. 8.3 alternate names are the system's under Wine, a
// stand-in's natively.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/calls.h"
#include "tests/support/support.h"

namespace {

using host::ObjectRef;
using host::Value;
using qvktest::join;
using qvktest::makeDir;
using qvktest::onWindows;
using qvktest::TempDir;
using qvktest::writeFile;

// ---- The six raw figures of a run ----------------------------------------------------------

struct Raw {
  int visibleFiles = 0;
  int hiddenFiles = 0;
  int visibleFolders = 0;
  int hiddenFolders = 0;
  double visibleBytes = 0;
  double hiddenBytes = 0;
  bool operator==(const Raw&) const = default;
  Raw operator+(const Raw& o) const {
    return {visibleFiles + o.visibleFiles,     hiddenFiles + o.hiddenFiles,
            visibleFolders + o.visibleFolders, hiddenFolders + o.hiddenFolders,
            visibleBytes + o.visibleBytes,     hiddenBytes + o.hiddenBytes};
  }
  int files() const { return visibleFiles + hiddenFiles; }
};

void PrintTo(const Raw& r, std::ostream* os) {
  *os << "{files " << r.visibleFiles << "+" << r.hiddenFiles << " hidden, folders "
      << r.visibleFolders << "+" << r.hiddenFolders << " hidden, bytes " << r.visibleBytes << "+"
      << r.hiddenBytes << " hidden}";
}

void makeFile(const std::string& path, size_t bytes) { writeFile(path, std::string(bytes, 'q')); }

// root: a.txt(10) b.bin(200) .hid(7) sub/{c.txt(30) deep/{d.txt(4)}}
//       .hdir/{e.txt(50) .f(6) inner/{g.txt(1)}} empty/
void makeStandardTree(const std::string& root) {
  makeFile(join(root, "a.txt"), 10);
  makeFile(join(root, "b.bin"), 200);
  makeFile(join(root, ".hid"), 7);
  makeDir(join(root, "sub/deep"));
  makeFile(join(root, "sub/c.txt"), 30);
  makeFile(join(root, "sub/deep/d.txt"), 4);
  makeDir(join(root, ".hdir/inner"));
  makeFile(join(root, ".hdir/e.txt"), 50);
  makeFile(join(root, ".hdir/.f"), 6);
  makeFile(join(root, ".hdir/inner/g.txt"), 1);
  makeDir(join(root, "empty"));
}
const Raw kStandardFull = {6, 2, 4, 1, 295, 13};     // recursive, hidden folders entered
const Raw kStandardNoHidden = {4, 1, 3, 1, 244, 7};  // recursive, hidden folders not entered
const Raw kStandardTopLevel = {2, 1, 2, 1, 210, 7};  // not recursive
constexpr int kStandardFolders = 6;                  // folders opened by a full recursive run

// ---- A clock the test drives ---------------------------------------------------------------

DWORD gClockMs = 0;
DWORD gClockStepMs = 0;
DWORD WINAPI SteppingClock() {
  DWORD now = gClockMs;
  gClockMs += gClockStepMs;
  return now;
}

// ---- A log of the searches the walk makes ------------------------------------------------

std::vector<std::string> gPatterns;      // every pattern opened
std::vector<WIN32_FIND_DATAA> gEntries;  // every entry handed to the walk

HANDLE WINAPI LoggingFindFirst(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  gPatterns.push_back(pattern);
  HANDLE search = qvktest::original(QVK_CALL(FindFirstFileA))(pattern, found);
  if (search && search != INVALID_HANDLE_VALUE) gEntries.push_back(*found);
  return search;
}
BOOL WINAPI LoggingFindNext(HANDLE search, WIN32_FIND_DATAA* found) {
  BOOL more = qvktest::original(QVK_CALL(FindNextFileA))(search, found);
  if (more) gEntries.push_back(*found);
  return more;
}

// The raw figures of every entry logged, "." and ".." left out.
Raw countLogged() {
  Raw r;
  for (const WIN32_FIND_DATAA& e : gEntries) {
    bool hidden = (e.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    std::string name = e.cFileName;
    if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (name == "." || name == "..") continue;
      ++(hidden ? r.hiddenFolders : r.visibleFolders);
    } else {
      double size = static_cast<double>((uint64_t{e.nFileSizeHigh} << 32) | e.nFileSizeLow);
      ++(hidden ? r.hiddenFiles : r.visibleFiles);
      (hidden ? r.hiddenBytes : r.visibleBytes) += size;
    }
  }
  return r;
}

// ---- Alternate names where the system gives none ---------------------------------------------
// Windows gives a name with a space an alternate (8.3) name and takes that name in a path; our
// layer gives none. These stand-ins give each such entry one of their own (its first six letters
// or digits, upper case, and "~1") and take it back in a pattern, so that the walk's use of
// alternate names shows natively too. Every pattern is logged as the walk gave it.

std::map<std::string, std::string> gLongNames;  // by alternate name

void GiveAlternateName(WIN32_FIND_DATAA* found) {
  std::string name = found->cFileName;
  if (name.find(' ') == std::string::npos) return;
  std::string alternate;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) && alternate.size() < 6)
      alternate += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  alternate += "~1";
  gLongNames[alternate] = name;
  std::memcpy(found->cAlternateFileName, alternate.c_str(), alternate.size() + 1);
}

HANDLE WINAPI AlternateNamesFindFirst(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  gPatterns.push_back(pattern);
  std::string path;
  std::string part;  // the pattern's component being read
  for (const char* c = pattern;; ++c) {
    if (*c != '\\' && *c != '/' && *c != 0) {
      part += *c;
      continue;
    }
    auto longName = gLongNames.find(part);
    path += longName == gLongNames.end() ? part : longName->second;
    if (*c == 0) break;
    path += *c;
    part.clear();
  }
  HANDLE search = qvktest::original(QVK_CALL(FindFirstFileA))(path.c_str(), found);
  if (search && search != INVALID_HANDLE_VALUE) GiveAlternateName(found);
  return search;
}
BOOL WINAPI AlternateNamesFindNext(HANDLE search, WIN32_FIND_DATAA* found) {
  BOOL more = qvktest::original(QVK_CALL(FindNextFileA))(search, found);
  if (more) GiveAlternateName(found);
  return more;
}

// ---- A listing whose dot entries come last --------------------------------------------------
// The system promises no order of a folder's entries, and a root lists no "." or "..". Our
// layer and Wine list them first, where an entry taken after a Cancel would count nowhere: this
// listing gives every folder's other entries first, in their order, then the dot entries.

struct Listing {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};
std::map<HANDLE, Listing> gListings;  // by search

bool isDotEntry(const WIN32_FIND_DATAA& e) {
  return std::strcmp(e.cFileName, ".") == 0 || std::strcmp(e.cFileName, "..") == 0;
}

HANDLE WINAPI DotsLastFindFirst(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  HANDLE search = qvktest::original(QVK_CALL(FindFirstFileA))(pattern, found);
  if (!search || search == INVALID_HANDLE_VALUE) return search;
  Listing& listing = gListings[search] = Listing{};
  do listing.entries.push_back(*found);
  while (qvktest::original(QVK_CALL(FindNextFileA))(search, found));
  std::stable_partition(listing.entries.begin(), listing.entries.end(),
                        [](const WIN32_FIND_DATAA& e) { return !isDotEntry(e); });
  *found = listing.entries[listing.next++];
  return search;
}
BOOL WINAPI DotsLastFindNext(HANDLE search, WIN32_FIND_DATAA* found) {
  Listing& listing = gListings[search];
  if (listing.next == listing.entries.size())  // the end, as the system answers it
    return qvktest::original(QVK_CALL(FindNextFileA))(search, found);
  *found = listing.entries[listing.next++];
  return TRUE;
}

// ---- The fixture -----------------------------------------------------------------------------

class DirSizeTest : public qvktest::HostTest {
 protected:
  void TearDown() override {
    h().onYield(nullptr);
    platform().clear();
    qvktest::HostTest::TearDown();
  }

  ObjectRef make() { return h().newInstance("DirectorySizeQVK"); }
  ObjectRef item(const std::string& path) { return h().folderItem(path); }
  bool update(const ObjectRef& o, const ObjectRef& folder, bool recursive = true, int ticks = 0) {
    return h().call(o, "Update", {Value(folder), Value(recursive), Value(ticks)}).asBoolean();
  }
  ObjectRef calculate(const ObjectRef& folder, bool recursive = true, int ticks = 0) {
    return h().call(folder, "CalculateDirectorySizeQVK", {Value(recursive), Value(ticks)}).object;
  }
  double num(const ObjectRef& o, const char* property) { return h().get(o, property).asDouble(); }
  bool flag(const ObjectRef& o, const char* property) { return h().get(o, property).asBoolean(); }
  ObjectRef directory(const ObjectRef& o) { return h().get(o, "Directory").object; }

  void useClock(DWORD startMs, DWORD stepMs) {
    gClockMs = startMs;
    gClockStepMs = stepMs;
    qvktest::replace(QVK_CALL(GetTickCount), &SteppingClock);
  }
  void listDotsLast() {
    gListings.clear();
    qvktest::replace(QVK_CALL(FindFirstFileA), &DotsLastFindFirst);
    qvktest::replace(QVK_CALL(FindNextFileA), &DotsLastFindNext);
  }
  void logSearches() {
    gPatterns.clear();
    gEntries.clear();
    qvktest::replace(QVK_CALL(FindFirstFileA), &LoggingFindFirst);
    qvktest::replace(QVK_CALL(FindNextFileA), &LoggingFindNext);
  }

  Raw raw(const ObjectRef& o) {
    return {static_cast<int>(num(o, "VisibleFilesCount")),
            static_cast<int>(num(o, "HiddenFilesCount")),
            static_cast<int>(num(o, "VisibleFolderCount")),
            static_cast<int>(num(o, "HiddenFolderCount")),
            num(o, "VisibleLogicalDataForkSize"),
            num(o, "HiddenLogicalDataForkSize")};
  }

  // Every derived property agrees with the raw figures: resource forks 0, totals equal to the
  // data forks, physical data sizes copied after a complete run and 0 after a failed one.
  void expectDerived(const ObjectRef& o, bool physicalCopied) {
    for (const char* p : {"PhysicalResourceForkSize", "LogicalResourceForkSize",
                          "VisiblePhysicalResourceForkSize", "VisibleLogicalResourceForkSize",
                          "HiddenPhysicalResourceForkSize", "HiddenLogicalResourceForkSize"})
      EXPECT_EQ(num(o, p), 0) << p;
    Raw r = raw(o);
    double visiblePhysical = physicalCopied ? r.visibleBytes : 0;
    double hiddenPhysical = physicalCopied ? r.hiddenBytes : 0;
    EXPECT_EQ(num(o, "VisiblePhysicalDataForkSize"), visiblePhysical);
    EXPECT_EQ(num(o, "HiddenPhysicalDataForkSize"), hiddenPhysical);
    EXPECT_EQ(num(o, "VisiblePhysicalTotalSize"), visiblePhysical);
    EXPECT_EQ(num(o, "VisibleLogicalTotalSize"), r.visibleBytes);
    EXPECT_EQ(num(o, "HiddenPhysicalTotalSize"), hiddenPhysical);
    EXPECT_EQ(num(o, "HiddenLogicalTotalSize"), r.hiddenBytes);
    EXPECT_EQ(num(o, "PhysicalDataForkSize"), visiblePhysical + hiddenPhysical);
    EXPECT_EQ(num(o, "LogicalDataForkSize"), r.visibleBytes + r.hiddenBytes);
    EXPECT_EQ(num(o, "PhysicalTotalSize"), num(o, "PhysicalDataForkSize"));
    EXPECT_EQ(num(o, "LogicalTotalSize"), num(o, "LogicalDataForkSize"));
    EXPECT_EQ(num(o, "HiddenItemCount"), r.hiddenFiles + r.hiddenFolders);
    EXPECT_EQ(num(o, "VisibleItemCount"), r.visibleFiles + r.visibleFolders);
    EXPECT_EQ(num(o, "FilesCount"), r.files());
    EXPECT_EQ(num(o, "FolderCount"), r.visibleFolders + r.hiddenFolders);
    EXPECT_EQ(num(o, "ItemCount"), num(o, "FilesCount") + num(o, "FolderCount"));
  }
};

// ---- Measuring ---------------------------------------------------------------------------------

struct MeasureCase {
  const char* name;
  bool recursive;
  bool ignoreHidden;
  Raw expected;
};

TEST_F(DirSizeTest, MeasuresVisibleAndHiddenEntriesByRecursionAndHiddenFolderSetting) {
  // ".hdir" begins with a dot: it is a hidden folder, counted, and entered unless the setting
  // says otherwise; a visible file inside it counts as visible. "." and ".." count nowhere.
  const MeasureCase cases[] = {
      {"recursive", true, false, kStandardFull},
      {"recursive, hidden folders not entered", true, true, kStandardNoHidden},
      {"top level only", false, false, kStandardTopLevel},
      {"top level only, hidden folders not entered", false, true, kStandardTopLevel},
  };
  TempDir t;
  makeStandardTree(t.path());
  ObjectRef folder = item(t.path());
  for (const MeasureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef size = make();
    h().set(size, "IgnoreHiddenFolderContent", Value(c.ignoreHidden));
    h().set(size, "Cancel", Value(true));
    EXPECT_TRUE(update(size, folder, c.recursive));
    EXPECT_EQ(raw(size), c.expected);
    expectDerived(size, true);
    EXPECT_FALSE(flag(size, "Cancel"));  // cleared when the run began
    EXPECT_EQ(flag(size, "IgnoreHiddenFolderContent"), c.ignoreHidden);
    EXPECT_EQ(directory(size), folder);
  }
}

// Folders listed but not entered (hidden ones, IgnoreHiddenFolderContent set) among folders
// that are entered: a walk leaves no descriptor open, however many it lists. Natively the
// process's descriptors are counted before and after; the release build, the layer as it ships,
// runs this as well.
TEST_F(DirSizeTest, FoldersListedButNotEnteredLeaveNoDescriptorOpen) {
  if (onWindows()) GTEST_SKIP() << "the process's descriptors are counted natively";
  TempDir t;
  for (char v = '0'; v < '8'; ++v) {
    const std::string visible = t / std::string{'v', v};
    makeDir(visible);
    for (char n = '0'; n < '8'; ++n) {
      const std::string inside = join(visible, std::string{'.', 'h', n});
      makeDir(inside);
      makeFile(join(inside, "f"), 1);
      makeDir(t / std::string{'.', 'h', v, n});
    }
  }
  auto descriptors = [] {
    std::error_code ec;
    auto listed = std::filesystem::directory_iterator("/proc/self/fd", ec);
    return std::distance(listed, std::filesystem::directory_iterator());
  };
  ObjectRef folder = item(t.path());
  ObjectRef size = make();
  h().set(size, "IgnoreHiddenFolderContent", Value(true));
  const auto before = descriptors();
  ASSERT_TRUE(update(size, folder));
  EXPECT_EQ(descriptors(), before);
  EXPECT_EQ(raw(size), (Raw{0, 0, 8, 128, 0, 0}));
}

TEST_F(DirSizeTest, CalculateDirectorySizeAnswersAMeasuredObjectHoldingTheFolder) {
  TempDir t;
  makeStandardTree(t.path());
  ObjectRef folder = item(t.path());
  for (bool recursive : {true, false}) {
    ObjectRef size = calculate(folder, recursive);
    ASSERT_TRUE(size);
    EXPECT_EQ(h().classOf(size), "DirectorySizeQVK");
    EXPECT_EQ(raw(size), recursive ? kStandardFull : kStandardTopLevel);
    expectDerived(size, true);
    EXPECT_EQ(directory(size), folder);
  }
  h().failCall(host::Failable::PluginNewInstance, 1);  // no instance: nil, and no walk
  platform().resetCounts();
  EXPECT_FALSE(calculate(folder));
  EXPECT_EQ(platform().calls(host::Call::FindFirstFileA), 0);
}

TEST_F(DirSizeTest, AFileBeyondFourGigabytesAddsItsFullSize) {
  TempDir t;
  const uint64_t big = (uint64_t{5} << 30) + 123;
  qvktest::makeSparseFile(t / ".big", big);
  qvktest::makeSparseFile(t / "big", big + 1);
  ObjectRef size = make();
  ASSERT_TRUE(update(size, item(t.path())));
  EXPECT_EQ(num(size, "HiddenLogicalDataForkSize"), static_cast<double>(big));
  EXPECT_EQ(num(size, "VisibleLogicalDataForkSize"), static_cast<double>(big + 1));
  EXPECT_EQ(num(size, "LogicalTotalSize"), static_cast<double>(2 * big + 1));
  expectDerived(size, true);
}

TEST_F(DirSizeTest, SearchesOpenEachFolderWithOneBackslashAndStarDotStar) {
  TempDir t;
  makeStandardTree(t.path());
  // A path that ends with a backslash too: the natively POSIX host paths may, as our layer takes
  // it for a separator.
  std::vector<std::string> roots = {t.path(), t.path() + "\\"};
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    logSearches();
    ObjectRef size = make();
    ASSERT_TRUE(update(size, item(root)));
    ASSERT_EQ(gPatterns.size(), size_t{kStandardFolders});
    EXPECT_EQ(gPatterns[0], t.path() + "\\*.*");
    for (const std::string& p : gPatterns) {
      EXPECT_EQ(p.find("\\\\"), std::string::npos) << p;
      EXPECT_EQ(p.substr(p.size() - 4), "\\*.*") << p;
    }
  }
}

TEST_F(DirSizeTest, AFolderReachedThroughALinkIsCountedButNotEntered) {
  // sub/up leads back to the measured folder: entering it would walk the tree again and again.
  TempDir t;
  makeStandardTree(t.path());
  std::error_code error;
  std::filesystem::create_directory_symlink(t.path(), t / "sub/up", error);
  if (error) GTEST_SKIP() << "no link to a folder can be made here: " << error.message();
  logSearches();
  ObjectRef size = make();
  ASSERT_TRUE(update(size, item(t.path())));
  EXPECT_EQ(raw(size), kStandardFull + (Raw{0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(gPatterns.size(), size_t{kStandardFolders});
  expectDerived(size, true);
}

// ---- Failures ----------------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* relativePath;  // null: a nil folder
  std::function<void(host::Platform&)> fault;
};

TEST_F(DirSizeTest, ARunThatCannotWalkAnswersFalseWithEveryFigureZero) {
  TempDir t;
  makeStandardTree(t.path());
  makeFile(t / "plain.txt", 5);
  const FailureCase cases[] = {
      {"nil folder", nullptr, nullptr},
      {"a file given as folder", "plain.txt", nullptr},
      {"a folder that does not exist", "missing", nullptr},
      {"the folder cannot be opened", "sub",
       [](host::Platform& p) {
         p.failPath(host::Call::FindFirstFileA, "sub\\*.*", ERROR_ACCESS_DENIED);
       }},
      {"a failed search that leaves no error code", "sub",
       [](host::Platform& p) { p.fail(host::Call::FindFirstFileA, 1, ERROR_SUCCESS); }},
      {"no memory for the folder path", "sub",
       [](host::Platform& p) { p.fail(host::Call::GlobalAlloc, 1, ERROR_NOT_ENOUGH_MEMORY); }},
      {"no memory for the search pattern", "sub",
       [](host::Platform& p) { p.fail(host::Call::GlobalAlloc, 2, ERROR_NOT_ENOUGH_MEMORY); }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef folder = c.relativePath ? item(t / c.relativePath) : ObjectRef();
    ObjectRef size = make();
    ASSERT_TRUE(update(size, item(t.path())));  // a folder held before, released by the run
    if (c.fault) c.fault(platform());
    EXPECT_FALSE(update(size, folder));
    EXPECT_EQ(raw(size), Raw{});
    expectDerived(size, false);
    EXPECT_EQ(directory(size), folder);
    platform().clear();
    if (!folder) continue;
    if (c.fault) c.fault(platform());
    EXPECT_FALSE(calculate(folder));
    platform().clear();
  }
}

struct StopCase {
  const char* name;
  std::function<void(host::Platform&)> fault;
};

TEST_F(DirSizeTest, AFailureBelowTheTopStopsTheWholeWalkKeepingWhatWasCounted) {
  // root: f1 f2 .h x1/{f3 x2/{f4 blocked/{f5} after/{f6}}} other/{f7}: "blocked" is at depth 3.
  TempDir t;
  makeFile(t / "f1", 1);
  makeFile(t / "f2", 2);
  makeFile(t / ".h", 4);
  makeDir(t / "x1/x2/blocked");
  makeDir(t / "x1/x2/after");
  makeDir(t / "other");
  makeFile(t / "x1/f3", 8);
  makeFile(t / "x1/x2/f4", 16);
  makeFile(t / "x1/x2/blocked/f5", 32);
  makeFile(t / "x1/x2/after/f6", 64);
  makeFile(t / "other/f7", 128);
  const StopCase cases[] = {
      {"a sub-folder that cannot be opened",
       [](host::Platform& p) {
         p.failPath(host::Call::FindFirstFileA, "blocked", ERROR_ACCESS_DENIED);
       }},
      {"no memory for a sub-folder's path",  // the root's two buffers, then the first sub-folder
       [](host::Platform& p) { p.fail(host::Call::GlobalAlloc, 3, ERROR_NOT_ENOUGH_MEMORY); }},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef size = make();
    logSearches();
    c.fault(platform());
    EXPECT_FALSE(update(size, item(t.path())));
    Raw counted = raw(size);
    EXPECT_EQ(counted, countLogged());  // every entry seen before the stop, nothing after
    EXPECT_LT(counted.files(), 8);
    EXPECT_GE(counted.visibleFolders, 1);
    expectDerived(size, false);
    EXPECT_EQ(num(size, "PhysicalDataForkSize"), 0);
    EXPECT_EQ(platform().openSearches(), 0);
    EXPECT_EQ(platform().liveAllocations(), 0);
    platform().clear();
  }
}

TEST_F(DirSizeTest, AListingThatFailsBeforeItsEndStopsTheWholeWalk) {
  // A folder whose search fails part-way (its search right taken, say) was not measured: the
  // run fails as it does for a folder that cannot be opened, whichever entry's call it was.
  TempDir t;
  makeStandardTree(t.path());
  ObjectRef folder = item(t.path());
  platform().resetCounts();
  ASSERT_TRUE(update(make(), folder));
  int calls = platform().calls(host::Call::FindNextFileA);
  ASSERT_GT(calls, 4);
  for (int nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE("FindNextFileA failing at call " + std::to_string(nth));
    ObjectRef size = make();
    logSearches();
    platform().fail(host::Call::FindNextFileA, nth, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(update(size, folder));
    EXPECT_EQ(raw(size), countLogged());  // every entry seen before the stop, nothing after
    expectDerived(size, false);
    EXPECT_EQ(platform().openSearches(), 0);
    EXPECT_EQ(platform().liveAllocations(), 0);
    platform().clear();
  }
}

// ---- Yielding and the clock ------------------------------------------------------------------

struct ClockCase {
  const char* name;
  int ticks;
  DWORD startMs;
  DWORD stepMs;  // how far the clock moves at each reading
  int yields;    // expected calls of REALYieldToRB
};

TEST_F(DirSizeTest, YieldsAtMostOncePerFolderOpenedWhenTheIntervalHasPassed) {
  TempDir t;
  makeStandardTree(t.path());
  const ClockCase cases[] = {
      {"ticks 0 never yields", 0, 1000, 160, 0},
      {"negative ticks never yield", -3, 1000, 160, 0},
      {"ticks 1, one tick per reading", 1, 1000, 16, kStandardFolders},
      {"ticks 1, a clock that moves fast", 1, 1000, 100000, kStandardFolders},
      {"ticks 2, one tick per reading", 2, 1008, 16, kStandardFolders / 2},
      {"an interval longer than the run", 1000, 1000, 16, 0},
      {"ticks 1 across the wrap of GetTickCount", 1, 0xFFFFFFFFu - 40, 16, kStandardFolders},
      {"a clock that stands still", 1, 5000, 0, 0},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    useClock(c.startMs, c.stepMs);
    ObjectRef size = make();
    h().resetCounts();
    platform().resetCounts();
    ASSERT_TRUE(update(size, item(t.path()), true, c.ticks));
    EXPECT_EQ(h().called("REALYieldToRB"), c.yields);
    EXPECT_EQ(raw(size), kStandardFull);
    int clockReadings = c.ticks > 0 ? 1 + kStandardFolders : 1;  // the start, then each folder
    EXPECT_EQ(platform().calls(host::Call::GetTickCount), clockReadings);
  }
}

// Cancel is read before every entry, the first of a folder included: with the dot entries
// listed last, the first entry after the yield is one that would count. A cancelled run is a
// cancelled run even when the listing it was leaving then fails.
TEST_F(DirSizeTest, CancelSetDuringAYieldStopsTheRunWithNothingCountedAfter) {
  TempDir t;
  makeStandardTree(t.path());
  ObjectRef folder = item(t.path());
  for (bool listingFails : {false, true})
    for (bool dotsLast : {false, true})
      for (int cancelAt : {1, 2, 4, kStandardFolders}) {
        SCOPED_TRACE(std::to_string(cancelAt) + (dotsLast ? ", dot entries last" : "") +
                     (listingFails ? ", the next listing call fails" : ""));
        if (dotsLast) listDotsLast();
        useClock(0, 16);
        ObjectRef size = make();
        int yields = 0;
        Raw atCancel;
        h().onYield([&] {
          if (++yields != cancelAt) return;
          atCancel = raw(size);
          EXPECT_EQ(num(size, "FilesCount"), 0);  // derived only when the run ends
          h().set(size, "Cancel", Value(true));
          if (listingFails) platform().fail(host::Call::FindNextFileA, 1, ERROR_ACCESS_DENIED);
        });
        EXPECT_TRUE(update(size, folder, true, 1));
        EXPECT_EQ(yields, cancelAt);
        EXPECT_TRUE(flag(size, "Cancel"));
        EXPECT_EQ(raw(size), atCancel);
        if (cancelAt == 1) {
          EXPECT_EQ(raw(size), Raw{});
        }
        expectDerived(size, true);
        h().onYield(nullptr);
        platform().clear();
      }
}

TEST_F(DirSizeTest, CloseDuringAYieldReleasesTheFolderAndTheWalkGoesOn) {
  TempDir t;
  makeStandardTree(t.path());
  ObjectRef folder = item(t.path());
  useClock(0, 16);
  ObjectRef size = make();
  int yields = 0;
  h().onYield([&] {
    if (++yields > 1) return;
    const int held = h().refCount(folder);  // the caller's, the call's and the object's
    h().call(size, "Close");
    EXPECT_FALSE(directory(size));
    EXPECT_EQ(h().refCount(folder), held - 1);
  });
  EXPECT_TRUE(update(size, folder, true, 1));
  EXPECT_EQ(yields, kStandardFolders);
  EXPECT_EQ(raw(size), kStandardFull);
  expectDerived(size, true);
  EXPECT_FALSE(directory(size));
}

// Host code may call any member during a yield, the walking object's too. Each row runs at the
// outer walk's second yield (inside its first sub-folder, with the walk's searches open) and
// answers what it saw as text: what the same code answers outside any walk, unless the row says
// otherwise. The outer run's figures stay those of its own walk, whole, with its folder in
// Directory (nil after a Close), and nothing is lost or leaked. An Update of the walking object
// is refused at once and changes nothing.
class ReentryTest : public DirSizeTest {
 protected:
  void SetUp() override {
    DirSizeTest::SetUp();
    makeStandardTree(outer_.path());
    makeFile(other_ / "n.txt", 5);
    makeDir(other_ / "m");
    outerFolder_ = item(outer_.path());
    otherFolder_ = item(other_.path());
  }
  void TearDown() override {
    size_.reset();
    outerFolder_.reset();
    otherFolder_.reset();
    DirSizeTest::TearDown();
  }

  // What each row's host code answers, as text.
  std::string streamRead() {
    ObjectRef stream = h().call(item(outer_ / "a.txt"), "OpenAsMegafileQVK", {Value(false)}).object;
    if (!stream) return "nil";
    std::string text = h().call(stream, "Read", {Value(100)}).string.bytes();
    text += h().get(stream, "CanWrite").asBoolean() ? " writable" : " read only";
    h().call(stream, "Close");
    return text;
  }
  std::string listing(const ObjectRef& folder) {
    ObjectRef list = h().newInstance("FileListQVK", {Value(folder)});
    std::vector<std::string> names;
    for (int i = 0; i < h().get(list, "Count").asInteger(); ++i)
      names.push_back(h().call(list, "Name", {i}).string.utf8());
    h().call(list, "Close");
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names) text += n + ";";
    return text;
  }
  std::string facts() {
    ObjectRef file = item(outer_ / "sub/c.txt");
    return std::to_string(h().call(file, "LogicalFileDataLengthQVK").asDouble()) + " " +
           std::to_string(h().call(file, "PhysicalFileTotalLengthQVK").asDouble()) +
           (h().call(file, "IsEncryptedFileQVK").asBoolean() ? " encrypted" : "");
  }
  std::string measureOther() {
    ObjectRef measured = calculate(otherFolder_, true, 0);
    if (!measured) return "nil";
    return std::to_string(raw(measured).files()) + " files, " +
           std::to_string(num(measured, "LogicalTotalSize")) + " bytes";
  }
  std::string closeWalking() {
    h().call(size_, "Close");
    return directory(size_) ? "held" : "released";
  }
  std::string updateWalking() {
    Raw before = raw(size_);
    bool answer = update(size_, otherFolder_, true, 0);
    bool unchanged = raw(size_) == before && directory(size_) == outerFolder_;
    return std::string(answer ? "true" : "false") + (unchanged ? ", unchanged" : ", changed");
  }

  struct Row {
    const char* name;
    std::function<std::string()> run;
    const char* within;  // the answer within the walk where it differs from outside; else null
    bool closes;         // the walking object is closed
  };

  // Walks the standard tree with `row` run at the second yield: its answer is `outside`, and
  // the walk's figures are whole.
  void expectWholeWalk(const Row& row, const std::string& outside) {
    useClock(0, 16);
    int yields = 0;
    std::string seen;
    h().onYield([&] {
      if (++yields == 2) seen = row.run();
    });
    EXPECT_TRUE(update(size_, outerFolder_, true, 1));
    h().onYield(nullptr);
    platform().clear();
    EXPECT_EQ(yields, kStandardFolders);
    EXPECT_EQ(seen, outside);
    EXPECT_EQ(raw(size_), kStandardFull);
    expectDerived(size_, true);
    EXPECT_EQ(directory(size_), row.closes ? ObjectRef() : outerFolder_);
  }

  TempDir outer_, other_;
  ObjectRef outerFolder_, otherFolder_;
  ObjectRef size_;  // the walking object
};

TEST_F(ReentryTest, HostCodeDuringAYieldLeavesTheWalkWhole) {
  const Row rows[] = {
      {"a stream opened, read and closed", [&] { return streamRead(); }, nullptr, false},
      {"a FileListQVK of the walked folder", [&] { return listing(outerFolder_); }, nullptr, false},
      {"a FileListQVK of another folder", [&] { return listing(otherFolder_); }, nullptr, false},
      {"the file facts of a walked file", [&] { return facts(); }, nullptr, false},
      {"CalculateDirectorySizeQVK of another folder", [&] { return measureOther(); }, nullptr,
       false},
      {"Close on the walking object", [&] { return closeWalking(); }, nullptr, true},
      {"Update on the walking object", [&] { return updateWalking(); }, "false, unchanged", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_ = make();
    std::string outside = row.within ? row.within : row.run();
    expectWholeWalk(row, outside);
    size_.reset();
  }
}

// ---- The object between runs -----------------------------------------------------------------

TEST_F(DirSizeTest, EachRunReleasesTheFolderBeforeAndCloseIsIdempotent) {
  TempDir a, b;
  makeStandardTree(a.path());
  makeFile(b / "only", 3);
  ObjectRef first = item(a.path());
  ObjectRef second = item(b.path());
  const int firstRefs = h().refCount(first);
  const int secondRefs = h().refCount(second);
  ObjectRef size = make();

  ASSERT_TRUE(update(size, first));
  EXPECT_EQ(h().refCount(first), firstRefs + 1);
  ASSERT_TRUE(update(size, second, false));
  EXPECT_EQ(h().refCount(first), firstRefs);
  EXPECT_EQ(h().refCount(second), secondRefs + 1);
  EXPECT_EQ(directory(size), second);
  EXPECT_EQ(raw(size), (Raw{1, 0, 0, 0, 3, 0}));

  h().set(size, "LogicalTotalSize", Value(12.5));  // host code may write any figure
  h().set(size, "VisibleFilesCount", Value(77));
  EXPECT_EQ(num(size, "LogicalTotalSize"), 12.5);
  EXPECT_EQ(num(size, "VisibleFilesCount"), 77);
  h().set(size, "LogicalTotalSize", Value(3.0));
  h().set(size, "VisibleFilesCount", Value(1));

  h().call(size, "Close");
  EXPECT_EQ(h().refCount(second), secondRefs);
  EXPECT_FALSE(directory(size));
  h().call(size, "Close");
  EXPECT_EQ(h().refCount(second), secondRefs);
  EXPECT_EQ(raw(size), (Raw{1, 0, 0, 0, 3, 0}));  // figures stay readable after Close
  expectDerived(size, true);

  ASSERT_TRUE(update(size, first));  // a run after Close holds its folder again
  EXPECT_EQ(h().refCount(first), firstRefs + 1);
  EXPECT_EQ(raw(size), kStandardFull);
}

// ---- Windows: the hidden attribute and 8.3 names ----------------------------------------------

TEST_F(DirSizeTest, TheHiddenAttributeMarksEntriesHidden) {
  if (!onWindows()) GTEST_SKIP() << "natively there is no hidden attribute; dot-names cover it";
  TempDir t;
  makeFile(t / "secret.txt", 9);
  makeDir(t / "cloak");
  makeFile(t / "cloak/shown.txt", 11);
  ASSERT_TRUE(qvktest::setHiddenAttribute(t / "secret.txt"));
  ASSERT_TRUE(qvktest::setHiddenAttribute(t / "cloak"));
  ObjectRef folder = item(t.path());
  for (bool ignoreHidden : {false, true}) {
    SCOPED_TRACE(ignoreHidden);
    ObjectRef size = make();
    h().set(size, "IgnoreHiddenFolderContent", Value(ignoreHidden));
    ASSERT_TRUE(update(size, folder));
    EXPECT_EQ(raw(size), ignoreHidden ? (Raw{0, 1, 0, 1, 0, 9}) : (Raw{1, 1, 0, 1, 11, 9}));
    expectDerived(size, true);
  }
}

// Under Wine with the system's alternate names; natively with those of the stand-ins above.
TEST_F(DirSizeTest, ASubFolderWithAnAlternateNameIsEnteredThroughIt) {
  TempDir t;
  makeDir(t / "a folder with a long name/another long folder name");
  makeFile(t / "a folder with a long name/inside.txt", 9);
  makeFile(t / "a folder with a long name/another long folder name/deeper.txt", 6);
  // Any search through a long name fails: only the alternate names lead in.
  platform().failPath(host::Call::FindFirstFileA, "long folder name", ERROR_ACCESS_DENIED);
  platform().failPath(host::Call::FindFirstFileA, "with a long name", ERROR_ACCESS_DENIED);
  logSearches();
  if (!onWindows()) {
    gLongNames.clear();
    qvktest::replace(QVK_CALL(FindFirstFileA), &AlternateNamesFindFirst);
    qvktest::replace(QVK_CALL(FindNextFileA), &AlternateNamesFindNext);
  }
  ObjectRef size = make();
  ASSERT_TRUE(update(size, item(t.path())));
  EXPECT_EQ(raw(size), (Raw{2, 0, 2, 0, 15, 0}));
  ASSERT_EQ(gPatterns.size(), 3u);
  EXPECT_NE(gPatterns[2].find('~'), std::string::npos) << gPatterns[2];
}

// ---- Double-byte code pages ---------------------------------------------------------------------

// A folder whose name ends in the byte 0x5C of a double-byte character (表 under code page 932,
// 乗 under 936, 許 under 950): the walk reads the host's path by character, so it searches the
// folder itself and not the entries of its parent that begin with its name (表*.*: 表x and
// 表y.txt). At the top of the tree and below it, on a host that gives paths in the system code
// page (4.9) and on one that converts UTF-8 paths to it (2008).
TEST_F(DirSizeTest, AFolderWhoseNameEndsInATrailByteMeasuresItsOwnEntries) {
  const std::string name = qvktest::trailByteName();
  if (!qvktest::holdsInSystemCodePage(name))
    GTEST_SKIP() << "the system code page cannot hold " << name << ": no 8-bit path names it";
  TempDir dir;
  const std::string folders[] = {qvktest::makeTrailByteTree(dir.path()),
                                 qvktest::makeTrailByteTree(join(dir.path(), "lower"))};
  const Raw flat{.visibleFiles = 1, .visibleFolders = 1, .visibleBytes = 5};
  const Raw deep{.visibleFiles = 2, .visibleFolders = 1, .visibleBytes = 12};
  for (double version : {4.9, 2008.0}) {
    host::HostOptions o;
    o.version = version;
    reload(o);
    for (const std::string& folder : folders) {
      SCOPED_TRACE(folder + ", version " + std::to_string(version));
      ObjectRef measured = calculate(item(folder), false);
      ASSERT_TRUE(measured);
      EXPECT_EQ(raw(measured), flat);
      measured = calculate(item(folder), true);
      ASSERT_TRUE(measured);
      EXPECT_EQ(raw(measured), deep);
      ObjectRef size = make();
      EXPECT_TRUE(update(size, item(dir.path()), true));  // the folder as one below the top
      EXPECT_EQ(raw(size).visibleBytes, 2 * (5 + 7 + 1000 + 100));
    }
  }
}

// A folder whose name the code page cannot hold (Korean under 1252, 932, 936 and 950): its 8-bit
// record gives the name with '?' beside its 8.3 alternate, through which the walk enters it.
TEST_F(DirSizeTest, ASubFolderTheCodePageCannotHoldIsEnteredThroughItsAlternate) {
  const std::string name = "\xEA\xB0\x80\xEB\x82\x98";  // 가나
  if (qvktest::holdsInSystemCodePage(name))
    GTEST_SKIP() << "the system code page holds " << name << ": it needs no alternate";
  TempDir t;
  makeDir(t / (name + "/deeper"));
  makeFile(t / (name + "/g.txt"), 2);
  makeFile(t / (name + "/deeper/f.txt"), 5);
  ObjectRef size = make();
  ASSERT_TRUE(update(size, item(t.path())));
  EXPECT_EQ(raw(size), (Raw{.visibleFiles = 2, .visibleFolders = 2, .visibleBytes = 7}));
}

// Characters a code page converter takes one way only (glibc's CP932: ¥ to the byte of `\`, ‾
// to that of `~`, — to the code of ―, and six more): a name converted so names another entry,
// or the folder above it. A conversion is whole only when it comes back unchanged; Windows
// gives such a name as one the code page cannot hold, '?' beside an 8.3 alternate, through
// which the walk enters the folder itself. Each folder holds a file of its own size, a power of
// two, so that the total tells which were measured.
TEST_F(DirSizeTest, AFolderWhoseNameTheCodePageWouldTurnIntoAnotherIsMeasuredAsItself) {
  const char* const names[] = {
      "D",
      "D\xC2\xA5",      // ¥ U+00A5, one way to 0x5C (`\`)
      "D~",             // what ‾ would become
      "D\xE2\x80\xBE",  // ‾ U+203E, one way to 0x7E
      "D\xE2\x80\x95",  // ― U+2015, what — would become
      "D\xE2\x80\x94",  // — U+2014
      "D\xEF\xBF\xA0",  // ￠ U+FFE0, what ¢ would become
      "D\xC2\xA2",      // ¢ U+00A2
      "D\xE2\x88\x92",  // − U+2212
      "D\xEF\xBC\x8D",  // － U+FF0D, what − would become
  };
  TempDir t;
  double bytes = 0;
  for (size_t i = 0; i < std::size(names); ++i) {
    makeDir(t / names[i]);
    makeFile(t / (std::string(names[i]) + "/f"), size_t{1} << i);
    bytes += double(size_t{1} << i);
  }
  ObjectRef size = make();
  ASSERT_TRUE(update(size, item(t.path())));
  const int n = static_cast<int>(std::size(names));
  EXPECT_EQ(raw(size), (Raw{.visibleFiles = n, .visibleFolders = n, .visibleBytes = bytes}));
  // Each measured as the top of a walk, through the path the host gives in the code page: its
  // own file, or nothing where the code page has no path for it.
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    ObjectRef measured = calculate(item(t / names[i]));
    if (measured) {
      EXPECT_EQ(raw(measured).visibleBytes, double(size_t{1} << i));
    }
  }
}

}  // namespace
