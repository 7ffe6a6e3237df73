// FileListQVK as host code sees it: snapshots of fixture folders made here (dot-names, hidden
// and read-only files, sub-folders, a sparse 5 GiB file, set modification times, a name
// outside Windows-1252), lists that hold nothing, Item composed for both name forms, Close,
// Count assigned by host code, folders, small and of 10,000 entries, that change between the
// count and the fill pass, a folder whose listing fails part way (also as an unprivileged user,
// whose folder loses its search right), and a folder whose entry array cannot be had.
//
// Hidden entries are made with names beginning with a dot, which both builds report hidden;
// under Wine the hidden attribute is covered as well.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/win32.h"
#include "tests/support/calls.h"
#include "tests/support/support.h"

namespace {

using host::ObjectRef;
using host::StringRef;
using host::Value;
using qvktest::join;
using qvktest::makeDir;
using qvktest::onWindows;
using qvktest::TempDir;
using qvktest::writeFile;

constexpr char kConstructor[] = "FileListQVK(folder as folderitem)";
constexpr double kFiveGiB = 5.0 * 1024 * 1024 * 1024;

const char* const kNilMembers[] = {"FSSpec", "FSRef", "HFSUniStr255", "Creator", "Type"};
const char* const kStringMembers[] = {"Name", "DisplayName"};
const char* const kBooleanMembers[] = {"Visible", "Directory"};
const char* const kDoubleMembers[] = {"PhysicalDataLength",     "LogicalDataLength",
                                      "PhysicalResourceLength", "LogicalResourceLength",
                                      "CreationDate",           "ModificationDate"};

std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A file made read-only for the test's length; writable again before its folder goes.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : path_(fsPath(path)) {
    writeFile(path, "ro");
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
  }
  ~ReadOnlyFile() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  }

 private:
  std::filesystem::path path_;
};

// ---- Replacements for the searches ---------------------------------------------------------

// Every entry handed to the plug-in carries this time as its creation and last-write time.
FILETIME gForcedTime{};
template <class FindData>
void forceTime(FindData* found) {
  found->ftCreationTime = gForcedTime;
  found->ftLastWriteTime = gForcedTime;
}
HANDLE WINAPI TimedFirstW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
  HANDLE search = qvktest::original(QVK_CALL(FindFirstFileW))(pattern, found);
  if (search && search != INVALID_HANDLE_VALUE) forceTime(found);
  return search;
}
BOOL WINAPI TimedNextW(HANDLE search, WIN32_FIND_DATAW* found) {
  BOOL more = qvktest::original(QVK_CALL(FindNextFileW))(search, found);
  if (more) forceTime(found);
  return more;
}
HANDLE WINAPI TimedFirstA(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  HANDLE search = qvktest::original(QVK_CALL(FindFirstFileA))(pattern, found);
  if (search && search != INVALID_HANDLE_VALUE) forceTime(found);
  return search;
}
BOOL WINAPI TimedNextA(HANDLE search, WIN32_FIND_DATAA* found) {
  BOOL more = qvktest::original(QVK_CALL(FindNextFileA))(search, found);
  if (more) forceTime(found);
  return more;
}

// The folder changes just before the second search (the fill pass) starts, whichever of the
// two searches the plug-in uses.
int gSearches = 0;                     // searches started since the test set it to 0
std::function<void()> gBetweenPasses;  // run as the second one starts
template <class Char, class FindData>
HANDLE WINAPI ChangeBeforeTheFillPass(const Char* pattern, FindData* found) {
  if (++gSearches == 2 && gBetweenPasses) gBetweenPasses();
  if constexpr (sizeof(Char) == 1)
    return qvktest::original(QVK_CALL(FindFirstFileA))(pattern, found);
  else
    return qvktest::original(QVK_CALL(FindFirstFileW))(pattern, found);
}

// A folder of many entries, without making them: after the folder's own entries, each UTF-16
// search answers gMoreEntries files more, m0, m1, ..., of one byte each.
int gMoreEntries = 0;
int gMoreGiven = 0;  // in the current search
HANDLE WINAPI ManyFirstW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
  gMoreGiven = 0;
  return qvktest::original(QVK_CALL(FindFirstFileW))(pattern, found);
}
BOOL WINAPI ManyNextW(HANDLE search, WIN32_FIND_DATAW* found) {
  if (gMoreGiven == 0 && qvktest::original(QVK_CALL(FindNextFileW))(search, found)) return TRUE;
  if (gMoreGiven == gMoreEntries) return FALSE;
  *found = WIN32_FIND_DATAW{};
  found->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  found->nFileSizeLow = 1;
  std::string name = qvktest::numbered("m", gMoreGiven++);
  std::copy(name.begin(), name.end(), found->cFileName);
  return TRUE;
}

// GlobalAlloc refusing every block past 256 MiB, as a 32-bit process that has no such block
// free refuses it, without the machine's memory being taken.
HGLOBAL WINAPI SmallGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > (SIZE_T{256} << 20)) return nullptr;
  return qvktest::original(QVK_CALL(GlobalAlloc))(flags, bytes);
}

// ---- The fixture ---------------------------------------------------------------------------

class FileListTest : public qvktest::HostTest {
 protected:
  void TearDown() override {
    platform().clear();
    qvktest::HostTest::TearDown();
  }

  ObjectRef item(const std::string& path) { return h().folderItem(path); }
  ObjectRef list(const ObjectRef& folder) {
    return h().newInstance("FileListQVK", {Value(folder)});
  }
  int count(const ObjectRef& l) { return h().get(l, "Count").asInteger(); }
  ObjectRef folder(const ObjectRef& l) { return h().get(l, "Folder").object; }
  Value at(const ObjectRef& l, const char* member, int index) {
    return h().call(l, member, {Value(index)});
  }
  std::string name(const ObjectRef& l, int index) { return at(l, "Name", index).string.utf8(); }
  double number(const ObjectRef& l, const char* member, int index) {
    return at(l, member, index).asDouble();
  }
  ObjectRef itemAt(const ObjectRef& l, int index) { return at(l, "Item", index).object; }

  // Index of each name in the list.
  std::map<std::string, int> indexByName(const ObjectRef& l) {
    std::map<std::string, int> names;
    for (int i = 0; i < count(l); ++i) names[name(l, i)] = i;
    return names;
  }

  // Every per-index member and Item answer nil, false or 0 at index.
  void expectNothingAt(const ObjectRef& l, int index) {
    SCOPED_TRACE("index " + std::to_string(index));
    for (const char* m : kNilMembers) EXPECT_TRUE(at(l, m, index).isNil()) << m;
    for (const char* m : kStringMembers) EXPECT_TRUE(at(l, m, index).isNil()) << m;
    for (const char* m : kBooleanMembers) EXPECT_FALSE(at(l, m, index).asBoolean()) << m;
    for (const char* m : kDoubleMembers) EXPECT_EQ(number(l, m, index), 0) << m;
    EXPECT_TRUE(at(l, "Item", index).isNil());
  }
};

// ---- Lists that hold nothing -----------------------------------------------------------------

TEST_F(FileListTest, ListsWithoutEntriesAnswerNothingAtAnyIndex) {
  TempDir t;
  makeDir(t / "empty");
  writeFile(t / "file.txt", "not a folder");
  makeDir(t / "gone");
  ObjectRef vanished = item(t / "gone");
  qvktest::removeAll(t / "gone");

  struct Case {
    const char* what;
    ObjectRef folder;  // nil: no folder at all
    bool construct;    // false: the constructor without arguments
  };
  const Case cases[] = {
      {"no arguments", nullptr, false},           {"nil folder", nullptr, true},
      {"only . and ..", item(t / "empty"), true}, {"a file", item(t / "file.txt"), true},
      {"a vanished folder", vanished, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRef l = c.construct ? list(c.folder) : h().newInstance("FileListQVK");
    EXPECT_EQ(count(l), 0);
    EXPECT_TRUE(folder(l) == c.folder);  // the folder given is kept, also when unreadable
    for (int index : {-1, 0, 1}) expectNothingAt(l, index);
  }
}

// ---- What the snapshot records ---------------------------------------------------------------

TEST_F(FileListTest, RecordsEveryEntryWithItsKindVisibilityAndLengths) {
  TempDir t;
  writeFile(t / "plain.txt", "0123456789");
  writeFile(t / ".profile", "abc");
  writeFile(t / ".x", "x");
  writeFile(t / "..x", "xy");
  writeFile(t / "attr-hidden.txt", "hide");
  ReadOnlyFile readOnly(t / "read-only.txt");
  makeDir(t / "sub");
  writeFile(t / "sub/inner.txt", "inside, not listed");
  makeDir(t / ".dotdir");
  makeDir(t / "..y");
  bool attributeHidden = qvktest::setHiddenAttribute(t / "attr-hidden.txt");

  struct Expected {
    bool directory;
    bool visible;
    double length;
  };
  const std::map<std::string, Expected> expected = {
      {"plain.txt", {false, true, 10}},
      {".profile", {false, false, 3}},
      {".x", {false, false, 1}},
      {"..x", {false, false, 2}},
      {"attr-hidden.txt", {false, !attributeHidden, 4}},
      {"read-only.txt", {false, true, 2}},
      {"sub", {true, true, 0}},
      {".dotdir", {true, false, 0}},
      {"..y", {true, false, 0}},
  };

  ObjectRef l = list(item(t.path()));
  ASSERT_EQ(count(l), static_cast<int>(expected.size()));
  std::set<std::string> seen;
  for (int i = 0; i < count(l); ++i) {
    Value n = at(l, "Name", i);
    ASSERT_FALSE(n.isNil()) << i;
    std::string text = n.string.utf8();
    SCOPED_TRACE(text);
    seen.insert(text);
    auto e = expected.find(text);
    ASSERT_NE(e, expected.end());
    EXPECT_EQ(at(l, "DisplayName", i).string.bytes(), n.string.bytes());
    EXPECT_EQ(at(l, "DisplayName", i).string.encoding(), n.string.encoding());
    EXPECT_EQ(at(l, "Directory", i).asBoolean(), e->second.directory);
    EXPECT_EQ(at(l, "Visible", i).asBoolean(), e->second.visible);
    EXPECT_EQ(number(l, "PhysicalDataLength", i), e->second.length);
    EXPECT_EQ(number(l, "LogicalDataLength", i), e->second.length);
    EXPECT_EQ(number(l, "PhysicalResourceLength", i), 0);
    EXPECT_EQ(number(l, "LogicalResourceLength", i), 0);
    EXPECT_GT(number(l, "CreationDate", i), 0);  // both dates filled, folders included
    EXPECT_GT(number(l, "ModificationDate", i), 0);
    for (const char* m : kNilMembers) EXPECT_TRUE(at(l, m, i).isNil()) << m;
  }
  EXPECT_EQ(seen.size(), expected.size());  // no name twice, none missing
  expectNothingAt(l, -1);
  expectNothingAt(l, count(l));
}

TEST_F(FileListTest, RecordsTheFullLengthOfAFileBeyondFourGiB) {
  TempDir t;
  qvktest::makeSparseFile(t / "big.bin", static_cast<uint64_t>(kFiveGiB));
  ObjectRef l = list(item(t.path()));
  ASSERT_EQ(count(l), 1);
  EXPECT_EQ(number(l, "PhysicalDataLength", 0), kFiveGiB);
  EXPECT_EQ(number(l, "LogicalDataLength", 0), kFiveGiB);
}

TEST_F(FileListTest, ModificationDatesCountWholeSecondsSince1904) {
  TempDir t;
  constexpr int64_t k1904 = -qvktest::kSeconds1904To1970;  // in Unix seconds
  struct Case {
    const char* file;
    int64_t unixSeconds;
    int32_t nanoseconds;
    double expected;
  };
  const Case cases[] = {
      {"at-1904", k1904, 0, 0},
      {"one-second-later", k1904 + 1, 0, 1},
      {"0.9-seconds-later", k1904, 900000000, 0},  // fractions are dropped
      {"in-2001", 978307200, 0, 3061152000},       // 2001-01-01 00:00:00 UTC
  };
  for (const Case& c : cases) {
    writeFile(t / c.file, "t");
    qvktest::setModificationTime(t / c.file, c.unixSeconds, c.nanoseconds);
  }
  ObjectRef l = list(item(t.path()));
  std::map<std::string, int> names = indexByName(l);
  ASSERT_EQ(names.size(), std::size(cases));
  for (const Case& c : cases)
    EXPECT_EQ(number(l, "ModificationDate", names[c.file]), c.expected) << c.file;
}

// File times at and around the edges of the range, the zero file time and times before 1904
// among them, given to the plug-in through both searches: a time before 1904 reads as a
// negative number of seconds.
TEST_F(FileListTest, FileTimesBefore1904ReadAsNegativeSeconds) {
  TempDir t;
  writeFile(t / "one", "1");
  constexpr uint64_t kTicks1904 = 9561628800ull * 10000000ull;
  struct Case {
    uint64_t ticks;
    double expected;
  };
  const Case cases[] = {
      {0, -9561628800.0},           // zero: 1601-01-01
      {kTicks1904 - 10000000, -1},  // one second before 1904
      {kTicks1904 - 5000000, -1},   // half a second before: whole seconds, earlier
      {kTicks1904, 0},
      {kTicks1904 + 9999999, 0},
      {kTicks1904 + 10000000, 1},
      {~0ull, 1844674407370.0 - 9561628800.0},  // the largest file time
  };
  qvktest::replace(QVK_CALL(FindFirstFileW), &TimedFirstW);
  qvktest::replace(QVK_CALL(FindNextFileW), &TimedNextW);
  qvktest::replace(QVK_CALL(FindFirstFileA), &TimedFirstA);
  qvktest::replace(QVK_CALL(FindNextFileA), &TimedNextA);
  for (bool narrow : {false, true}) {
    if (narrow) platform().fail(host::Call::FindFirstFileW, 1, ERROR_PATH_NOT_FOUND, true);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.ticks) + (narrow ? " 8-bit" : " UTF-16"));
      gForcedTime = {static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
      ObjectRef l = list(item(t.path()));
      ASSERT_EQ(count(l), 1);
      EXPECT_EQ(number(l, "ModificationDate", 0), c.expected);
      EXPECT_EQ(number(l, "CreationDate", 0), c.expected);
    }
  }
}

// ---- Names ----------------------------------------------------------------------------------

TEST_F(FileListTest, NamesFromTheUnicodeSearchKeepEveryCharacterAsUtf8) {
  TempDir t;
  const std::string unicode = "\xCE\xA9mega-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.txt";
  writeFile(t / unicode, "u");
  ObjectRef l = list(item(t.path()));
  ASSERT_EQ(count(l), 1);
  StringRef n = at(l, "Name", 0).string;
  EXPECT_EQ(n.encoding(), host::kEncodingUTF8);  // a record from the UTF-16 search
  EXPECT_EQ(n.bytes(), unicode);
  EXPECT_EQ(at(l, "DisplayName", 0).string.bytes(), unicode);
  EXPECT_EQ(h().pathOf(itemAt(l, 0)), t.path() + "\\" + unicode);
}

// When the UTF-16 search cannot be used (it fails to start, or a host before 5.0 gives no
// UTF-16 form of the path), the 8-bit one records the names: their bytes come back unchanged,
// marked Windows-1252, and Item composes through the 8-bit path.
TEST_F(FileListTest, NamesFromThe8BitSearchAreMarkedWindows1252) {
  TempDir t;
  writeFile(t / "narrow.txt", "n");
  makeDir(t / "narrow-dir");
  writeFile(t / "narrow-dir/in.txt", "i");
  for (bool oldHost : {false, true}) {
    SCOPED_TRACE(oldHost ? "a host of version 4.9" : "FindFirstFileW failing");
    if (oldHost) {
      host::HostOptions o;
      o.version = 4.9;
      reload(o);
    } else {
      platform().fail(host::Call::FindFirstFileW, 1, ERROR_PATH_NOT_FOUND, true);
    }
    ObjectRef l = list(item(t.path()));
    ASSERT_EQ(count(l), 2);
    EXPECT_EQ(platform().calls(host::Call::FindFirstFileA),
              2);  // both passes used the 8-bit search
    for (int i = 0; i < 2; ++i) {
      StringRef n = at(l, "Name", i).string;
      EXPECT_EQ(n.encoding(), host::kEncodingWindowsLatin1);
      EXPECT_EQ(at(l, "DisplayName", i).string.bytes(), n.bytes());
      EXPECT_EQ(h().pathOf(itemAt(l, i)), t.path() + "\\" + n.bytes());
    }
    ObjectRef inner = list(itemAt(l, indexByName(l)["narrow-dir"]));
    ASSERT_EQ(count(inner), 1);
    EXPECT_EQ(name(inner, 0), "in.txt");
  }
}

// ---- Item ------------------------------------------------------------------------------------

TEST_F(FileListTest, ItemPutsOneSeparatorBetweenFolderAndName) {
  TempDir t;
  writeFile(t / "a.txt", "a");
  const std::string root = onWindows() ? "C:\\" : "/";
  struct Case {
    const char* what;
    std::string folder;
    std::string between;  // what Item puts between the folder's path and the name
  };
  const Case cases[] = {
      {"an ordinary folder", t.path(), "\\"},
      {"a folder given with a trailing separator", t.path() + qvktest::separator(), ""},
      {"a folder given with a trailing backslash", t.path() + "\\", ""},
      {"a root", root, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRef l = list(item(c.folder));
    ASSERT_GT(count(l), 0);
    for (int i = 0; i < count(l); ++i) {
      ObjectRef entry = itemAt(l, i);
      ASSERT_TRUE(entry) << name(l, i);
      EXPECT_EQ(h().pathOf(entry), c.folder + c.between + name(l, i));
    }
  }
}

TEST_F(FileListTest, ItemOfASubFolderCanBeListedInTurn) {
  TempDir t;
  makeDir(t / "sub/deeper");
  writeFile(t / "sub/one.txt", "1");
  writeFile(t / "sub/deeper/two.txt", "22");
  ObjectRef top = list(item(t.path()));
  ASSERT_EQ(count(top), 1);
  ASSERT_TRUE(at(top, "Directory", 0).asBoolean());
  ObjectRef sub = list(itemAt(top, 0));
  std::map<std::string, int> names = indexByName(sub);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(number(sub, "LogicalDataLength", names["one.txt"]), 1);
  ObjectRef deeper = list(itemAt(sub, names["deeper"]));
  ASSERT_EQ(count(deeper), 1);
  EXPECT_EQ(name(deeper, 0), "two.txt");
  EXPECT_EQ(number(deeper, "LogicalDataLength", 0), 2);
}

TEST_F(FileListTest, ItemComposesWithTheFolderHeldAtTheTimeOfTheCall) {
  TempDir t;
  writeFile(t / "a.txt", "a");
  TempDir other;
  ObjectRef l = list(item(t.path()));
  ASSERT_EQ(count(l), 1);
  h().set(l, "Folder", Value(item(other.path())));
  EXPECT_EQ(h().pathOf(itemAt(l, 0)), other.path() + "\\a.txt");  // not checked to exist
  EXPECT_EQ(count(l), 1);                                         // the snapshot is unchanged
  h().set(l, "Folder", Value(item("")));
  EXPECT_TRUE(at(l, "Item", 0).isNil());  // an empty path names no folder
  h().set(l, "Folder", Value(nullptr));
  EXPECT_TRUE(at(l, "Item", 0).isNil());
  EXPECT_EQ(name(l, 0), "a.txt");
}

// Each thing Item needs, failing once: Item answers nil and releases what it had, for records
// of both searches.
TEST_F(FileListTest, ItemAnswersNilWhenAStepFails) {
  TempDir t;
  writeFile(t / "a.txt", "a");
  for (bool narrow : {false, true}) {
    if (narrow) platform().fail(host::Call::FindFirstFileW, 1, ERROR_PATH_NOT_FOUND, true);
    ObjectRef l = list(item(t.path()));
    ASSERT_EQ(count(l), 1);
    using host::Failable;
    std::vector<Failable> hostSteps = {Failable::REALpathFromFolderItem};
    if (narrow) {
      hostSteps.push_back(Failable::FolderItemFromPath);
    } else {
      hostSteps.insert(hostSteps.end(), {Failable::REALConvertString, Failable::REALBuildString,
                                         Failable::GetFolderItem});
    }
    for (Failable step : hostSteps) {
      SCOPED_TRACE(std::string(host::nameOf(step)) + (narrow ? " 8-bit" : " UTF-16"));
      h().resetCounts();
      h().failCall(step, 1);
      EXPECT_TRUE(at(l, "Item", 0).isNil());
      EXPECT_GE(h().called(host::nameOf(step)), 1);
      h().failCall(step, 0);
    }
    SCOPED_TRACE(narrow ? "GlobalAlloc 8-bit" : "GlobalAlloc UTF-16");
    platform().fail(host::Call::GlobalAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(at(l, "Item", 0).isNil());
    EXPECT_TRUE(itemAt(l, 0));  // and the next call succeeds
  }
}

// A host that gives UTF-16 paths and cannot convert them to the system encoding: where the
// UTF-16 search fails too there is no 8-bit route, and no 8-bit call gets UTF-16 text. Item of
// a record of the 8-bit search answers nil when the conversion fails; on a host before 5.0,
// which converts nothing, the construction lists nothing.
TEST_F(FileListTest, AUtf16PathWithNo8BitFormTakesNo8BitRoute) {
  TempDir t;
  writeFile(t / "a.txt", "a");
  platform().fail(host::Call::FindFirstFileW, 1, ERROR_PATH_NOT_FOUND, true);
  {
    ObjectRef narrowList = list(item(t.path()));  // UTF-8 paths: the 8-bit search lists it
    ASSERT_EQ(count(narrowList), 1);
    h().setPathForm(host::PathForm::UTF16);
    platform().resetCounts();
    h().resetCounts();
    h().failCall(host::Failable::REALConvertString, 1);  // the conversion to the system encoding
    EXPECT_TRUE(at(narrowList, "Item", 0).isNil());
    EXPECT_EQ(h().called("REALConvertString"), 1);
    EXPECT_EQ(h().called("FolderItemFromPath"), 0);
  }
  host::HostOptions o;
  o.version = 4.9;
  o.pathForm = host::PathForm::UTF16;
  reload(o);
  platform().fail(host::Call::FindFirstFileW, 1, ERROR_PATH_NOT_FOUND, true);
  EXPECT_EQ(count(list(item(t.path()))), 0);
  EXPECT_EQ(platform().calls(host::Call::FindFirstFileW), 2);  // both passes tried it
  EXPECT_EQ(platform().calls(host::Call::FindFirstFileA), 0);
  EXPECT_EQ(platform().leaks(), "");
}

// ---- Close, construction again, Count assigned ---------------------------------------------

TEST_F(FileListTest, CloseReleasesTheSnapshotAndLeavesNothingToRead) {
  TempDir t;
  writeFile(t / "a.txt", "a");
  writeFile(t / "b.txt", "b");
  ObjectRef f = item(t.path());
  ObjectRef l = list(f);
  ASSERT_EQ(count(l), 2);
  EXPECT_EQ(h().refCount(f), 2);  // the test's and the list's
  EXPECT_EQ(platform().liveAllocations(), 1);
  for (int round = 0; round < 2; ++round) {
    h().call(l, "Close");
    EXPECT_EQ(count(l), 0);
    EXPECT_TRUE(folder(l) == nullptr);
    EXPECT_EQ(h().refCount(f), 1);
    EXPECT_EQ(platform().liveAllocations(), 0);
    for (int index : {-1, 0, 1}) expectNothingAt(l, index);
  }
  h().set(l, "Count", Value(2));  // host code cannot reach the freed array either
  expectNothingAt(l, 0);
  l.reset();  // destruction after Close releases nothing more
  EXPECT_EQ(h().refCount(f), 1);
}

TEST_F(FileListTest, ConstructingAgainReplacesTheSnapshot) {
  TempDir first;
  writeFile(first / "one.txt", "1");
  writeFile(first / "two.txt", "2");
  TempDir second;
  writeFile(second / "three.txt", "333");
  ObjectRef f1 = item(first.path());
  ObjectRef f2 = item(second.path());
  ObjectRef l = list(f1);
  ASSERT_EQ(count(l), 2);

  h().call(l, kConstructor, {Value(f2)});
  EXPECT_EQ(count(l), 1);
  EXPECT_EQ(name(l, 0), "three.txt");
  EXPECT_TRUE(folder(l) == f2);
  EXPECT_EQ(h().refCount(f1), 1);  // the first folder released
  EXPECT_EQ(h().refCount(f2), 2);
  EXPECT_EQ(platform().liveAllocations(), 1);  // the first array freed
  expectNothingAt(l, 1);

  h().call(l, kConstructor, {Value(f2)});  // with the folder it holds
  EXPECT_EQ(count(l), 1);
  EXPECT_EQ(h().refCount(f2), 2);
  h().call(l, kConstructor, {Value(nullptr)});
  EXPECT_EQ(count(l), 0);
  EXPECT_TRUE(folder(l) == nullptr);
  EXPECT_EQ(h().refCount(f2), 1);
}

// Host code that constructs again with the list's own Folder, read in place, while the list
// holds the only reference to it: the folder is kept, not released before it is taken again.
TEST_F(FileListTest, ConstructingAgainWithItsOwnFolderKeepsIt) {
  TempDir t;
  writeFile(t / "a.txt", "a");
  ObjectRef l = list(item(t.path()));
  host::ObjectRecord* own = folder(l).get();
  ASSERT_EQ(h().refCount(folder(l)), 2);  // the list's and that of the Ref that asks
  h().call(l, kConstructor, {Value::lent(own)});
  EXPECT_TRUE(h().problems().empty()) << h().problems().front();
  ASSERT_TRUE(folder(l).get() == own);
  EXPECT_EQ(h().refCount(folder(l)), 2);
  EXPECT_EQ(h().pathOf(folder(l)), t.path());
  ASSERT_EQ(count(l), 1);
  EXPECT_EQ(name(l, 0), "a.txt");
}

TEST_F(FileListTest, AssignedCountBoundsTheIndexButNeverReachesBeyondTheRecords) {
  TempDir t;
  for (const char* n : {"a", "b", "c"}) writeFile(t / n, n);
  ObjectRef l = list(item(t.path()));
  ASSERT_EQ(count(l), 3);
  h().set(l, "Count", Value(1));
  EXPECT_FALSE(at(l, "Name", 0).isNil());
  expectNothingAt(l, 1);
  for (int assigned : {4, 13, 14, 1000, INT32_MAX}) {
    SCOPED_TRACE(assigned);
    h().set(l, "Count", Value(assigned));
    EXPECT_EQ(count(l), assigned);
    EXPECT_FALSE(at(l, "Name", 2).isNil());
    for (int index : {3, 12, 13, 999, assigned - 1}) expectNothingAt(l, index);
  }
}

// ---- The folder changes between the two passes ---------------------------------------------

struct BetweenPasses {
  const char* what;
  int entries;  // e0, e1, ... in the folder at the count pass; -1: LargeFolder()
  int removed;  // e1, e2, ... removed before the fill pass; -1: all but e0
  int added;    // n0, n1, ... made before the fill pass
  bool narrow;  // the 8-bit search records (the UTF-16 one fails to start)
};

// 10,000 entries natively. Under Wine, making each file in a folder costs time in proportion to
// the files already there (Wine looks for a name that differs only in case), so 10,000 would
// take minutes: the Windows build makes 1,000.
int LargeFolder() { return onWindows() ? 1000 : 10000; }

// A path the plug-in composed, in the form the test's file helpers take: natively the
// backslash it joins with is a separator too.
std::string local(std::string path) {
  if (!onWindows()) std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

class FolderChangingBetweenThePasses : public FileListTest,
                                       public ::testing::WithParamInterface<BetweenPasses> {};

// The list holds what the fill pass found, never more than the count pass made room for: each
// entry once, none removed, no empty record within Count; both searches closed.
TEST_P(FolderChangingBetweenThePasses, HoldsWhatTheFillPassFound) {
  const BetweenPasses& c = GetParam();
  const int entries = c.entries < 0 ? LargeFolder() : c.entries;
  const int removed = c.removed < 0 ? entries - 1 : c.removed;
  const int kept = entries - removed;
  const int expected = std::min(entries, kept + c.added);
  auto entry = [](int i) { return qvktest::numbered("e", i); };
  TempDir t;
  for (int i = 0; i < entries; ++i) writeFile(t / entry(i), "");
  gSearches = 0;
  gBetweenPasses = [&] {
    for (int i = 1; i <= removed; ++i) qvktest::removeAll(t / entry(i));
    for (int i = 0; i < c.added; ++i) writeFile(t / qvktest::numbered("n", i), "new");
  };
  if (c.narrow) platform().fail(host::Call::FindFirstFileW, 1, ERROR_PATH_NOT_FOUND, true);
  qvktest::replace(QVK_CALL(FindFirstFileW), &ChangeBeforeTheFillPass<WCHAR, WIN32_FIND_DATAW>);
  qvktest::replace(QVK_CALL(FindFirstFileA), &ChangeBeforeTheFillPass<CHAR, WIN32_FIND_DATAA>);
  platform().resetCounts();
  ObjectRef l = list(item(t.path()));
  gBetweenPasses = nullptr;

  EXPECT_EQ(gSearches, 2) << "one search for each pass";
  ASSERT_EQ(count(l), expected) << "entries made since the count pass are dropped";
  std::set<std::string> names;
  for (int i = 0; i < expected; ++i) {
    Value n = at(l, "Name", i);
    ASSERT_FALSE(n.isNil()) << i;
    names.insert(n.string.utf8());
  }
  EXPECT_EQ(static_cast<int>(names.size()), expected) << "each entry recorded once";
  for (int i = 1; i <= removed; ++i) EXPECT_EQ(names.count(entry(i)), 0u) << entry(i);
  // Only entries there at the fill pass: with none added, every entry kept.
  std::set<std::string> there;
  for (int i = 0; i < entries; ++i)
    if (i == 0 || i > removed) there.insert(entry(i));
  for (int i = 0; i < c.added; ++i) there.insert(qvktest::numbered("n", i));
  for (const std::string& n : names) EXPECT_EQ(there.count(n), 1u) << n;
  expectNothingAt(l, expected);
  ObjectRef last = itemAt(l, expected - 1);
  ASSERT_TRUE(last);
  EXPECT_TRUE(qvktest::exists(local(h().pathOf(last)))) << h().pathOf(last);
  // The count search saw every entry, and the fill search ran to its end over all it found,
  // surplus included; both were closed.
  EXPECT_GE(platform().calls(c.narrow ? host::Call::FindNextFileA : host::Call::FindNextFileW),
            entries + kept + c.added);
  EXPECT_EQ(platform().openSearches(), 0);
  if (expected < entries) {  // the count pass's number: the records left unfilled hold nothing
    h().set(l, "Count", Value(entries));
    expectNothingAt(l, expected);
    expectNothingAt(l, entries - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FolderChangingBetweenThePasses,
    ::testing::Values(BetweenPasses{"MoreAddedThanTheSpareRecords", 3, 0, 20, false},
                      BetweenPasses{"MoreAddedThanTheSpareRecords8Bit", 3, 0, 20, true},
                      BetweenPasses{"TwoRemoved", 4, 2, 0, false},
                      BetweenPasses{"TwoRemoved8Bit", 4, 2, 0, true},
                      BetweenPasses{"LargeSomeRemoved", -1, 500, 0, false},
                      BetweenPasses{"LargeAllButOneRemoved", -1, -1, 0, false},
                      BetweenPasses{"LargeMoreAdded", -1, 0, 25, false},
                      BetweenPasses{"LargeSomeGoneMoreAdded", -1, 40, 60, false}),
    [](const ::testing::TestParamInfo<BetweenPasses>& info) {
      return std::string(info.param.what);
    });

// ---- Windows calls failing -------------------------------------------------------------------

// A folder whose entry array cannot be had, as one of some 700,000 entries cannot in a 32-bit
// process: Count 0, nothing at any index, the folder kept, and no array or search held. One
// whose array can be had holds every entry. In a 32-bit build the bytes of an array for 5.2
// million entries cannot even be counted in a SIZE_T (wrapped, they would ask for a small
// block, and the fill pass would write past it).
TEST_F(FileListTest, AFolderWhoseEntryArrayCannotBeHadListsNothing) {
  TempDir t;
  writeFile(t / "own.txt", "own");
  ObjectRef f = item(t.path());
  qvktest::replace(QVK_CALL(FindFirstFileW), &ManyFirstW);
  qvktest::replace(QVK_CALL(FindNextFileW), &ManyNextW);
  qvktest::replace(QVK_CALL(GlobalAlloc), &SmallGlobalAlloc);
  struct Case {
    int more;   // entries beyond the folder's own
    int count;  // what the list holds
  } cases[] = {{1000, 1001}, {700000, 0}, {5200000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    gMoreEntries = c.more;
    platform().resetCounts();
    ObjectRef l = list(f);
    EXPECT_GT(platform().calls(host::Call::FindNextFileW), c.more);  // the count pass saw them all
    EXPECT_EQ(platform().calls(host::Call::FindFirstFileW), c.count > 0 ? 2 : 1);  // no fill pass
    EXPECT_EQ(count(l), c.count);
    EXPECT_TRUE(folder(l) == f);
    if (c.count > 0) {
      EXPECT_EQ(name(l, c.count - 1), qvktest::numbered("m", c.more - 1));
    }
    expectNothingAt(l, c.count);
    EXPECT_EQ(platform().liveAllocations(), c.count > 0 ? 1 : 0);
    EXPECT_EQ(platform().openSearches(), 0);
  }
}

// Each search and allocation call of construction and Item failing in turn: the list stays
// valid, answers only what it recorded, and nothing is left open or allocated. It holds the
// whole folder or nothing: a listing that fails before its end (any failure of FindNextFile but
// ERROR_NO_MORE_FILES) lists nothing, as a folder that cannot be read.
TEST_F(FileListTest, AnyFailingSearchOrAllocationLeavesAValidList) {
  TempDir t;
  writeFile(t / "a.txt", "aa");
  makeDir(t / "sub");
  writeFile(t / ".hidden", "h");
  ObjectRef f = item(t.path());
  // Each route: the UTF-16 search, and the 8-bit one where the UTF-16 one does not start.
  for (bool narrow : {false, true})
    for (host::Call call :
         {host::Call::FindFirstFileW, host::Call::FindNextFileW, host::Call::FindFirstFileA,
          host::Call::FindNextFileA, host::Call::GlobalAlloc}) {
      auto route = [&] {
        platform().clear();
        if (narrow) platform().fail(host::Call::FindFirstFileW, 1, ERROR_PATH_NOT_FOUND, true);
      };
      route();
      platform().resetCounts();
      {
        ObjectRef l = list(f);
        for (int i = 0; i < count(l); ++i) at(l, "Item", i);
      }
      int calls = platform().calls(call);
      for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(host::nameOf(call)) + " failing at call " + std::to_string(nth) +
                     (narrow ? ", 8-bit search" : ""));
        route();
        platform().fail(call, nth, ERROR_NOT_ENOUGH_MEMORY);
        ObjectRef l = list(f);
        int n = count(l);
        EXPECT_TRUE(n == 0 || n == 3) << n << " entries: never a part of the folder as the whole";
        for (int i = 0; i < n; ++i) {
          EXPECT_FALSE(at(l, "Name", i).isNil());
          at(l, "Item", i);
        }
        expectNothingAt(l, n);
        EXPECT_TRUE(folder(l) == f);
        h().call(l, "Close");
        platform().clear();
        EXPECT_EQ(platform().openSearches(), 0);
        EXPECT_EQ(platform().liveAllocations(), 0);
      }
    }
}

// ---- A folder that loses its search right -------------------------------------------------------

#ifndef _WIN32
// The folder whose listing the test takes; it loses its search right just before the plug-in's
// gLoseAt-th FindNextFileW, and gets it back as the next search starts (as a program changing
// its mode back and forth would have it).
std::string gLosing;
int gNextCalls = 0, gLoseAt = 0;
BOOL WINAPI LosingNextW(HANDLE search, WIN32_FIND_DATAW* found) {
  if (++gNextCalls == gLoseAt) chmod(gLosing.c_str(), 0600);
  return qvktest::original(QVK_CALL(FindNextFileW))(search, found);
}
HANDLE WINAPI RegainingFirstW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
  chmod(gLosing.c_str(), 0700);
  return qvktest::original(QVK_CALL(FindFirstFileW))(pattern, found);
}

using FileListPermissions = FileListTest;

// A folder that loses its search right while it is listed (its entries' status can no longer
// be had) lists nothing, as a folder that cannot be read, whichever pass it happens in and
// although it can be read again when the next pass starts: never the entries listed before as
// the whole folder. Permissions do not bind root, which CI runs as: this runs again as an
// unprivileged user (filelist_unprivileged, with QVK_EXPECT_UNPRIVILEGED set).
TEST_F(FileListPermissions, AFolderThatLosesItsSearchRightPartWayListsNothing) {
  constexpr int kEntries = 200;
  TempDir t;
  for (int i = 0; i < kEntries; ++i) writeFile(t / qvktest::numbered("e", i), "x");
  gLosing = t.path();
  chmod(gLosing.c_str(), 0600);
  bool binds = access((t / "e0").c_str(), F_OK) != 0;
  chmod(gLosing.c_str(), 0700);
  if (!binds) {
    if (std::getenv("QVK_EXPECT_UNPRIVILEGED")) FAIL() << "permissions do not bind this run";
    GTEST_SKIP() << "permissions do not bind this user (root): see the unprivileged run";
  }
  qvktest::replace(QVK_CALL(FindNextFileW), &LosingNextW);
  qvktest::replace(QVK_CALL(FindFirstFileW), &RegainingFirstW);
  struct Case {
    const char* what;
    int loseAt;  // the FindNextFileW before which the right goes; 0: never
    int count;
  } cases[] = {
      {"kept", 0, kEntries},
      {"lost in the count pass", 5, 0},
      {"lost in the fill pass", kEntries + 2 + 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gNextCalls = 0;
    gLoseAt = c.loseAt;
    ObjectRef l = list(item(t.path()));
    chmod(gLosing.c_str(), 0700);
    EXPECT_EQ(count(l), c.count);
    if (c.loseAt) {
      EXPECT_GE(gNextCalls, c.loseAt) << "the right was never taken";
    }
    expectNothingAt(l, c.count);
    EXPECT_EQ(platform().openSearches(), 0);
  }
}
#endif

// ---- Double-byte code pages ---------------------------------------------------------------------

// A folder whose name ends in the byte 0x5C of a double-byte character (表 under code page 932,
// 乗 under 936, 許 under 950), at the top of a temporary folder and below it: each search lists
// the folder's own entries, not its parent's that begin with its name, and each Item reaches
// its entry. The 8-bit search runs on a host before 5.0 and where FindFirstFileW fails; it
// needs a code page that holds the name. A name no code page of the trait holds (Thai) is
// listed exactly by the UTF-16 search and opens through its Item.
TEST_F(FileListTest, AFolderWhoseNameEndsInATrailByteListsItsOwnEntries) {
  TempDir t;
  const std::string folders[] = {qvktest::makeTrailByteTree(t.path()),
                                 qvktest::makeTrailByteTree(t / "lower")};
  const std::string thai = "\xE0\xB8\x81.txt";  // ก.txt
  for (const std::string& folder : folders) writeFile(join(join(folder, "sub"), thai), "thai");
  const bool narrowHolds = qvktest::holdsInSystemCodePage(qvktest::trailByteName());
  enum Route { kWide, kNarrowOldHost, kNarrowWideFailing };
  for (Route route : {kWide, kNarrowOldHost, kNarrowWideFailing}) {
    if (route != kWide && !narrowHolds) continue;  // no 8-bit path names the folder
    host::HostOptions o;
    o.version = route == kNarrowOldHost ? 4.9 : 2008.0;
    reload(o);
    for (const std::string& folder : folders) {
      SCOPED_TRACE(folder + (route == kWide ? "" : ", 8-bit search"));
      if (route == kNarrowWideFailing)
        platform().fail(host::Call::FindFirstFileW, 1, ERROR_PATH_NOT_FOUND, true);
      ObjectRef l = list(item(folder));
      ASSERT_EQ(count(l), 2);
      std::map<std::string, int> names = indexByName(l);
      ASSERT_EQ(names.count("a.txt"), 1u);
      ASSERT_EQ(names.count("sub"), 1u);
      ObjectRef stream = h().call(itemAt(l, names["a.txt"]), "OpenAsMegafileQVK", {false}).object;
      ASSERT_TRUE(stream);
      EXPECT_EQ(h().get(stream, "Length").asDouble(), 5);
      h().call(stream, "Close");
      ObjectRef inner = list(itemAt(l, names["sub"]));
      ASSERT_EQ(count(inner), 2);
      if (route == kWide) {
        std::map<std::string, int> innerNames = indexByName(inner);
        ASSERT_EQ(innerNames.count(thai), 1u);
        stream = h().call(itemAt(inner, innerNames[thai]), "OpenAsMegafileQVK", {false}).object;
        ASSERT_TRUE(stream);
        EXPECT_EQ(h().get(stream, "Length").asDouble(), 4);
        h().call(stream, "Close");
      }
      platform().clear();
    }
  }
}

}  // namespace
