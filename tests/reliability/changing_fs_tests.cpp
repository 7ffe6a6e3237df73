// A file system that changes under the plug-in: entries made and removed while a walk yields to
// host code, a folder removed between being listed and being entered, a folder and a link
// exchanged while they are listed, and a loop of folder links. Every case ends with each search
// closed and nothing leaked (the fixture's TearDown). A folder that changes between the two passes
// of a snapshot is a case of filelist_tests.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "tests/reliability/scenarios.h"
#include "tests/support/calls.h"

namespace {

using host::ObjectRef;
using host::Value;
using qvktest::join;
using qvktest::makeDir;
using qvktest::numbered;

// A file with its folders made first.
void writeFile(const std::string& path, const std::string& bytes) {
  qvktest::makeDir(std::filesystem::path(path).parent_path().string());
  qvktest::writeFile(path, bytes);
}

class ChangingFileSystem : public qvktest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    qvktest::replace(QVK_CALL(GetTickCount), &qvkrel::SteppingClock);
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
      writeFile(dir_ / (numbered("f", f) + numbered("/x", i)), "0123456789");
  int yields = 0, made = 0, removed = 0;
  h().onYield([&] {
    // Each yield: a file appears in a folder not yet walked, or in one already walked, a
    // file goes from another, and a new folder with a file appears.
    int k = yields++;
    std::string later = dir_ / numbered("f", (kFolders - 1 - k + kFolders) % kFolders);
    writeFile(join(later, numbered("new", k)), "01234567890123456789");
    makeDir(join(later, numbered("made", k)));
    writeFile(join(later, numbered("made", k) + "/m"), "0");
    made += 2;
    std::string gone = dir_ / (numbered("f", k % kFolders) + numbered("/x", k % kFiles));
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
  return qvktest::original(QVK_CALL(FindFirstFileA))(pattern, found);
}

TEST_F(ChangingFileSystem, FolderRemovedBetweenListingAndEntering) {
  writeFile(dir_ / "a.txt", "0123456789");
  writeFile(dir_ / "victim/inside.txt", "0123");
  writeFile(dir_ / "victim/deeper/more.txt", "01");
  qvktest::replace(QVK_CALL(FindFirstFileA), &RemoveThenFind);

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

// ---- A folder and a link exchanged while they are listed -----------------------------------

#ifndef _WIN32
// While another thread exchanges a folder of the tree and a link to a folder outside it
// (renameat2 with RENAME_EXCHANGE), each walk that answers true gives the tree's figures as
// they were at some moment: the folder counted and entered once, the link counted as a folder
// and not entered, never the folder entered twice or not at all, nothing of the outside
// counted. A walk may fail (a folder listed is a link by the time it is entered); it never
// answers true with other figures. The folders listed before them are entered first, as their
// walk enters them, so that the walk's search of their parent is raced in either way it takes
// the status of what it lists.
TEST_F(ChangingFileSystem, AFolderAndALinkExchangedAreCountedAsTheyWereListed) {
  const std::string tree = dir_ / "t", d = join(tree, "d"), l = join(tree, "l");
  for (const char* name : {"a0/x", "a1/x", "d/x", "a2/x"}) writeFile(join(tree, name), "1");
  writeFile(join(d, "sub/y"), "22");
  writeFile(dir_ / "outside/big", std::string(1000, 'o'));
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), l.c_str()), 0);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load())
      if (syscall(SYS_renameat2, AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), 2 /* exchange */) == 0)
        ++swaps;
  });
  int walks = 0, failed = 0, wrong = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (walks < 500 || (walks < 5000 && std::chrono::steady_clock::now() < until)) {
    ++walks;
    ObjectRef o;
    if (!update(tree, &o)) {
      ++failed;
      continue;
    }
    if (number(o, "FilesCount") != 5 || number(o, "FolderCount") != 6 ||
        number(o, "LogicalDataForkSize") != 6)
      ++wrong;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(wrong, 0) << "of " << walks << " walks (" << failed << " failed)";
  EXPECT_LT(failed, walks) << "no walk ended";
  EXPECT_EQ(platform().openSearches(), 0);
  std::cout << "[ race     ] " << walks << " walks, " << swaps.load() << " swaps: " << failed
            << " failed, " << wrong << " wrong\n";
}
#endif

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
  auto find = qvktest::original(QVK_CALL(FindFirstFileA));
  return find(std::strlen(pattern) <= MAX_PATH ? gLoopTop.c_str() : pattern, found);
}

TEST_F(ChangingFileSystem, UnmarkedLoopEndsWhenThePathPassesTheLimit) {
  makeDir(dir_ / "loop");
  writeFile(dir_ / "f.txt", "0123456789");
  gLoopTop = dir_.path() + "\\*.*";  // as the walk joins it, on both builds
  qvktest::replace(QVK_CALL(FindFirstFileA), &FindTheTopAgain);
  platform().resetCounts();
  ObjectRef o;
  EXPECT_FALSE(update(dir_.path(), &o));
  int levels = platform().calls(host::Call::FindFirstFileA);
  EXPECT_GT(levels, (MAX_PATH - static_cast<int>(dir_.path().size())) / 5);
  EXPECT_EQ(number(o, "FolderCount"), levels - 1);
  EXPECT_EQ(platform().openSearches(), 0);
}

}  // namespace
