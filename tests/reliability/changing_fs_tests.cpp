// A file system that changes under the plug-in: entries made and removed while a walk yields to
// host code, a folder removed between being listed and being entered, a loop of folder links,
// and a 10,000-entry folder that changes between the count and the fill pass of a snapshot.
// Every case ends with each search closed and nothing leaked (the fixture's TearDown).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>

#include "tests/reliability/scenarios.h"

namespace {

using host::ObjectRef;
using host::Value;
using qvktest::join;
using qvktest::makeDir;

// A file with its folders made first.
void writeFile(const std::string& path, const std::string& bytes) {
  qvktest::makeDir(std::filesystem::path(path).parent_path().string());
  qvktest::writeFile(path, bytes);
}

// A path the plug-in composed, in the form the test's file helpers take: natively the
// backslash it joins with is a separator too.
std::string local(std::string path) {
  if (!qvktest::onWindows()) std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

class ChangingFileSystem : public qvktest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    platform().replace("GetTickCount", reinterpret_cast<void*>(&qvkrel::SteppingClock));
  }
  double number(const ObjectRef& o, const char* p) { return h().get(o, p).asDouble(); }
  // Update on a new DirectorySizeQVK; the object is kept for its figures.
  bool update(const std::string& folder, ObjectRef* object) {
    *object = h().newInstance("DirectorySizeQVK");
    return h().call(*object, "Update", {Value(h().folderItem(folder)), true, 1}).asBoolean();
  }
  qvktest::TempDir dir_;
};

// ---- Changes during the yields of a walk ----------------------------------------------------

TEST_F(ChangingFileSystem, EntriesMadeAndRemovedDuringYields) {
  const int kFolders = 8, kFiles = 5;
  for (int f = 0; f < kFolders; ++f)
    for (int i = 0; i < kFiles; ++i)
      writeFile(dir_ / ("f" + std::to_string(f) + "/x" + std::to_string(i)), "0123456789");
  int yields = 0, made = 0, removed = 0;
  h().onYield([&] {
    // Each yield: a file appears in a folder not yet walked, or in one already walked, a
    // file goes from another, and a new folder with a file appears.
    int k = yields++;
    std::string later = dir_ / ("f" + std::to_string((kFolders - 1 - k + kFolders) % kFolders));
    writeFile(join(later, "new" + std::to_string(k)), "01234567890123456789");
    makeDir(join(later, "made" + std::to_string(k)));
    writeFile(join(later, "made" + std::to_string(k) + "/m"), "0");
    made += 2;
    std::string gone =
        dir_ / ("f" + std::to_string(k % kFolders) + "/x" + std::to_string(k % kFiles));
    if (qvktest::exists(gone)) {
      qvktest::removeAll(gone);
      ++removed;
    }
  });
  ObjectRef o;
  EXPECT_TRUE(update(dir_.path(), &o));
  h().onYield(nullptr);
  EXPECT_GT(yields, kFolders);
  double files = number(o, "FilesCount");
  EXPECT_GE(files, kFolders * kFiles - removed);
  EXPECT_LE(files, kFolders * kFiles + made);
  EXPECT_EQ(number(o, "ItemCount"), files + number(o, "FolderCount"));
  EXPECT_EQ(number(o, "PhysicalDataForkSize"), number(o, "LogicalDataForkSize"));
  EXPECT_EQ(platform().openSearches(), 0);
}

// ---- A folder removed between listing and entering ------------------------------------------

std::string gVictim;  // the folder to remove just before the walk opens it
HANDLE WINAPI RemoveThenFind(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  std::string lower(pattern);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!gVictim.empty() && lower.find("victim") != std::string::npos) {
    qvktest::removeAll(gVictim);
    gVictim.clear();
  }
  auto original = reinterpret_cast<HANDLE(WINAPI*)(LPCSTR, WIN32_FIND_DATAA*)>(
      host::Host::current().platform().original("FindFirstFileA"));
  return original(pattern, found);
}

TEST_F(ChangingFileSystem, FolderRemovedBetweenListingAndEntering) {
  writeFile(dir_ / "a.txt", "0123456789");
  writeFile(dir_ / "victim/inside.txt", "0123");
  writeFile(dir_ / "victim/deeper/more.txt", "01");
  platform().replace("FindFirstFileA", reinterpret_cast<void*>(&RemoveThenFind));

  gVictim = dir_ / "victim";
  ObjectRef o;
  EXPECT_FALSE(update(dir_.path(), &o)) << "the walk must answer the error of the folder it lost";
  EXPECT_EQ(number(o, "PhysicalDataForkSize"), 0);
  EXPECT_LE(number(o, "FilesCount"), 1);
  EXPECT_EQ(number(o, "FolderCount"), 1) << "the folder was listed before it went";
  EXPECT_EQ(platform().openSearches(), 0);

  makeDir(dir_ / "victim");
  gVictim = dir_ / "victim";
  EXPECT_TRUE(
      h().call(h().folderItem(dir_.path()), "CalculateDirectorySizeQVK", {true, 0}).isNil());
  gVictim.clear();
}

// ---- A loop of folder links ----------------------------------------------------------------

// A link back up the tree: the platform marks a link to a folder as a reparse point, which the
// walk counts and does not enter.
TEST_F(ChangingFileSystem, LinkBackUpTheTreeIsCountedNotEntered) {
  writeFile(dir_ / "a/file.txt", "0123456789");
  auto fsPath = [](const std::string& p) {
    return std::filesystem::path(std::u8string(p.begin(), p.end()));
  };
  std::error_code ec;
  std::filesystem::create_directory_symlink(fsPath(dir_.path()), fsPath(dir_ / "a/loop"), ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  ObjectRef o;
  bool answered = update(dir_.path(), &o);
  EXPECT_EQ(platform().openSearches(), 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(number(o, "FolderCount"), 2);  // a, and the link
  EXPECT_EQ(number(o, "FilesCount"), 1);
  ObjectRef list = h().newInstance("FileListQVK", {Value(h().folderItem(dir_ / "a"))});
  EXPECT_EQ(h().get(list, "Count").asInteger(), 2);
}

// A loop whose links are not marked (as on a file system that shows them as plain folders):
// every search below the tree is made to list the tree's own top folder again, so the walk
// descends through "loop\loop\..." until the path passes MAX_PATH and cannot be opened. It ends
// with that error, with every search closed.
std::string gLoopTop;  // the top folder's search pattern
HANDLE WINAPI FindTheTopAgain(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  auto original = reinterpret_cast<HANDLE(WINAPI*)(LPCSTR, WIN32_FIND_DATAA*)>(
      host::Host::current().platform().original("FindFirstFileA"));
  return original(std::strlen(pattern) <= MAX_PATH ? gLoopTop.c_str() : pattern, found);
}

TEST_F(ChangingFileSystem, UnmarkedLoopEndsWhenThePathPassesTheLimit) {
  makeDir(dir_ / "loop");
  writeFile(dir_ / "f.txt", "0123456789");
  gLoopTop = dir_.path() + "\\*.*";  // as the walk joins it, on both builds
  platform().replace("FindFirstFileA", reinterpret_cast<void*>(&FindTheTopAgain));
  platform().resetCounts();
  ObjectRef o;
  EXPECT_FALSE(update(dir_.path(), &o));
  int levels = platform().calls("FindFirstFileA");
  EXPECT_GT(levels, (MAX_PATH - static_cast<int>(dir_.path().size())) / 5);
  EXPECT_EQ(number(o, "FolderCount"), levels - 1);
  EXPECT_EQ(platform().openSearches(), 0);
}

// ---- A 10,000-entry folder changing between the two passes of a snapshot ----------------------

int gFindFirstCalls = 0;
std::function<void()> gBetweenPasses;  // run as the fill pass opens its search
template <class Char, class Data>
HANDLE WINAPI ChangeBeforeSecondSearch(const Char* pattern, Data* found) {
  if (++gFindFirstCalls == 2 && gBetweenPasses) gBetweenPasses();
  const char* name = sizeof(Char) == 1 ? "FindFirstFileA" : "FindFirstFileW";
  auto original = reinterpret_cast<HANDLE(WINAPI*)(const Char*, Data*)>(
      host::Host::current().platform().original(name));
  return original(pattern, found);
}

// 10,000 entries natively. Under Wine, making each file in a folder costs time in proportion to
// the files already there (Wine looks for a name that differs only in case), so 10,000 would
// take minutes: the Windows build makes 1,000.
int Entries() { return qvktest::onWindows() ? 1000 : 10000; }

struct BetweenPasses {
  const char* what;
  int removed;  // entries e0, e1, ... removed between the passes; -1: all but one
  int added;    // new entries made between the passes
};

class SnapshotOfAChangingFolder : public ChangingFileSystem,
                                  public ::testing::WithParamInterface<BetweenPasses> {};

TEST_P(SnapshotOfAChangingFolder, HoldsWhatTheFillPassFound) {
  const int kEntries = Entries();
  const BetweenPasses& c = GetParam();
  const int removed = c.removed < 0 ? kEntries - 1 : c.removed;
  const int expected = std::min(kEntries, kEntries - removed + c.added);
  std::string folder = dir_ / "big";
  makeDir(folder);
  for (int i = 0; i < kEntries; ++i) qvktest::writeFile(join(folder, "e" + std::to_string(i)), "");
  gFindFirstCalls = 0;
  gBetweenPasses = [&] {
    for (int i = 0; i < removed; ++i) qvktest::removeAll(join(folder, "e" + std::to_string(i)));
    for (int i = 0; i < c.added; ++i) writeFile(join(folder, "n" + std::to_string(i)), "");
  };
  platform().replace("FindFirstFileW",
                     reinterpret_cast<void*>(&ChangeBeforeSecondSearch<WCHAR, WIN32_FIND_DATAW>));
  platform().replace("FindFirstFileA",
                     reinterpret_cast<void*>(&ChangeBeforeSecondSearch<char, WIN32_FIND_DATAA>));

  ObjectRef list = h().newInstance("FileListQVK", {Value(h().folderItem(folder))});
  gBetweenPasses = nullptr;
  EXPECT_EQ(gFindFirstCalls, 2) << "one search for each pass";
  int count = h().get(list, "Count").asInteger();
  EXPECT_EQ(count, expected) << "entries made since the count pass are dropped";
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) names.insert(h().call(list, "Name", {i}).string.utf8());
  EXPECT_EQ(static_cast<int>(names.size()), count) << "each entry recorded once";
  for (int i = 0; i < removed; ++i) EXPECT_EQ(names.count("e" + std::to_string(i)), 0u) << i;
  EXPECT_TRUE(h().call(list, "Name", {count}).isNil());
  ObjectRef last = h().call(list, "Item", {count - 1}).object;
  ASSERT_TRUE(last);
  EXPECT_TRUE(qvktest::exists(local(h().pathOf(last)))) << h().pathOf(last);
  EXPECT_EQ(platform().openSearches(), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, SnapshotOfAChangingFolder,
                         ::testing::Values(BetweenPasses{"SomeRemoved", 500, 0},
                                           BetweenPasses{"AllButOneRemoved", -1, 0},
                                           BetweenPasses{"MoreAdded", 0, 25},
                                           BetweenPasses{"SomeGoneMoreAdded", 40, 60}),
                         [](const ::testing::TestParamInfo<BetweenPasses>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
