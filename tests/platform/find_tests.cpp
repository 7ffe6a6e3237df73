// FindFirstFileW/A, FindNextFileW/A and FindClose: patterns, exact paths, "." and "..",
// attributes, sizes, times, links, and the errors Windows gives.
#include <algorithm>
#include <set>

#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

// A folder of every kind of entry a search reports.
class FindTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Write("file.txt", "hello!");
    Write("noext", "ab");
    Write("UPPER.TXT", "u");
    Write(".hidden", "h");
    Write("ro.txt", "r");
    fs::permissions(Path("ro.txt"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(Path("sub"));
    fs::create_directory(Path(".hdir"));
  }

  std::vector<Entry> Find(const std::string& mask, DWORD* error) { return FindAll(A(mask), error); }
  static std::set<std::string> Names(const std::vector<Entry>& entries) {
    std::set<std::string> names;
    for (const Entry& e : entries) names.insert(e.name);
    return names;
  }
  static const Entry* Named(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
};

const std::set<std::string> kEverything = {".",     "..",     ".hdir", ".hidden",  "file.txt",
                                           "noext", "ro.txt", "sub",   "UPPER.TXT"};

// "*" and "*.*" answer every entry once, names without a dot too, "." and ".." first; the
// search ends with ERROR_NO_MORE_FILES.
TEST_F(FindTest, EveryNameOnce) {
  for (const char* mask : {"*", "*.*"}) {
    DWORD error = 0;
    std::vector<Entry> entries = Find(mask, &error);
    EXPECT_EQ(error, ERROR_NO_MORE_FILES) << mask;
    ASSERT_EQ(entries.size(), kEverything.size()) << mask;
    EXPECT_EQ(Names(entries), kEverything) << mask;
    EXPECT_EQ(entries[0].name, ".") << mask;
    EXPECT_EQ(entries[1].name, "..") << mask;
  }
}

// Patterns: `*` and `?` in the last component, letters without regard to case, and "." and
// "*" left over at the end of the pattern matching nothing.
TEST_F(FindTest, Patterns) {
  struct Case {
    const char* mask;
    std::set<std::string> names;
  } cases[] = {
      {"*.txt", {"file.txt", "ro.txt", "UPPER.TXT"}},
      {"*.TXT", {"file.txt", "ro.txt", "UPPER.TXT"}},
      {"f?le.*", {"file.txt"}},
      {"no*t", {"noext"}},
      {"*e*", {"file.txt", "noext", "UPPER.TXT", ".hidden"}},
      {"?", {"."}},
      {"??", {".."}},
      {".*", {".", "..", ".hidden", ".hdir"}},
      {"*.", kEverything},
      {"s*b", {"sub"}},
      {"*.t?t", {"file.txt", "ro.txt", "UPPER.TXT"}},
  };
  for (const Case& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(Names(Find(c.mask, &error)), c.names) << c.mask;
  }
}

// Attributes as Windows gives them on this file system: folders DIRECTORY, anything else
// ARCHIVE, READONLY where no one may write, HIDDEN for dot-names but "." and "..". Sizes are
// the files' own, 0 for folders.
TEST_F(FindTest, AttributesAndSizes) {
  const DWORD kDir = FILE_ATTRIBUTE_DIRECTORY, kArchive = FILE_ATTRIBUTE_ARCHIVE;
  const DWORD kHidden = FILE_ATTRIBUTE_HIDDEN, kReadOnly = FILE_ATTRIBUTE_READONLY;
  struct Case {
    const char* name;
    DWORD attributes;
    uint64_t size;
  } cases[] = {
      {".", kDir, 0},
      {"file.txt", kArchive, 6},
      {"noext", kArchive, 2},
      {".hidden", kArchive | kHidden, 1},
      {"ro.txt", kArchive | kReadOnly, 1},
      {"sub", kDir, 0},
      {".hdir", kDir | kHidden, 0},
  };
  DWORD error;
  std::vector<Entry> entries = Find("*", &error);
  for (const Case& c : cases) {
    const Entry* e = Named(entries, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->attributes, c.attributes) << c.name;
    EXPECT_EQ(e->size, c.size) << c.name;
    if (std::string(c.name) == ".") continue;
    std::vector<Entry> exact = Find(c.name, &error);  // the same entry by its path
    ASSERT_EQ(exact.size(), 1u) << c.name;
    EXPECT_EQ(exact[0].name, c.name);
    EXPECT_EQ(exact[0].attributes, c.attributes) << c.name;
    EXPECT_EQ(exact[0].size, c.size) << c.name;
    EXPECT_EQ(GetFileAttributesA(A(c.name).c_str()) &
                  ~(FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED),
              c.attributes)
        << c.name;
  }
  const Entry* up = Named(entries, "..");
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(up->attributes & kDir);
  EXPECT_FALSE(up->attributes & kHidden);
}

// "." and ".." of a hidden folder are not hidden.
TEST_F(FindTest, DotsOfAHiddenFolderAreNotHidden) {
  DWORD error;
  std::vector<Entry> entries = Find(".hdir\\*", &error);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(entries[1].name, "..");
  EXPECT_EQ(entries[1].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
}

// A search of a folder made while the search of its parent is open, as a walk makes it,
// reports the same "." and ".." as one made alone, also through a link to a folder.
TEST_F(FindTest, NestedSearchesAgree) {
  fs::path links = LinkFixture(dir_);
  for (const fs::path& top : {dir_, links}) {
    if (top.empty()) continue;
    std::vector<std::pair<std::string, std::vector<Entry>>> nested;
    WIN32_FIND_DATAA r;
    Search outer(FindFirstFileA((Narrow(top) + "\\*").c_str(), &r));
    ASSERT_TRUE(outer.ok());
    do {
      std::string name = r.cFileName;
      if (!(r.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == "." || name == "..") continue;
      DWORD error;
      nested.emplace_back(name, FindAll(Narrow(top / name) + "\\*", &error));
    } while (FindNextFileA(outer.get(), &r));
    ASSERT_FALSE(nested.empty());
    for (const auto& [name, during] : nested) {
      DWORD error;
      std::vector<Entry> alone = FindAll(Narrow(top / name) + "\\*", &error);
      ASSERT_GE(during.size(), 2u) << name;
      ASSERT_GE(alone.size(), 2u) << name;
      for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(during[i].name, alone[i].name) << name;
        EXPECT_EQ(during[i].attributes, alone[i].attributes) << name << " " << alone[i].name;
        EXPECT_EQ(during[i].written, alone[i].written) << name << " " << alone[i].name;
        EXPECT_EQ(during[i].created, alone[i].created) << name << " " << alone[i].name;
      }
      EXPECT_EQ(alone[0].attributes, FILE_ATTRIBUTE_DIRECTORY) << name << ": \".\" is no link";
    }
  }
}

// The root has no "." and "..".
TEST_F(FindTest, RootHasNoDots) {
#ifdef _WIN32
  const std::string root = "C:\\*";
#else
  const std::string root = "/*";
#endif
  DWORD error;
  std::vector<Entry> entries = FindAll(root, &error);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(Named(entries, "."), nullptr);
  EXPECT_EQ(Named(entries, ".."), nullptr);
}

// An exact path answers the entry itself and nothing more; its forms are those of any path.
TEST_F(FindTest, ExactPaths) {
  for (const char* form : {"file.txt", "sub\\..\\file.txt", "./file.txt", "file.txt."}) {
    DWORD error = 0;
    std::vector<Entry> entries = Find(form, &error);
    ASSERT_EQ(entries.size(), 1u) << form;
    EXPECT_EQ(entries[0].name, "file.txt") << form;
    EXPECT_EQ(entries[0].size, 6u) << form;
    EXPECT_EQ(error, ERROR_NO_MORE_FILES) << form;
  }
  DWORD error = 0;
  std::vector<Entry> folder = FindAll(Narrow(Path("sub")), &error);
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_EQ(folder[0].name, "sub");
  EXPECT_EQ(folder[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
}

// Failed searches, with the codes Windows gives.
TEST_F(FindTest, Failures) {
  struct Case {
    const char* mask;
    DWORD error;
  } cases[] = {
      {"*.zzz", ERROR_FILE_NOT_FOUND},        // nothing matches
      {"missing.txt", ERROR_FILE_NOT_FOUND},  // no such entry
      {"missing\\*", ERROR_PATH_NOT_FOUND},   // no such folder
      {"missing\\x.txt", ERROR_PATH_NOT_FOUND},
      {"file.txt\\*", ERROR_INVALID_NAME},  // a file as a folder
      {"sub\\", ERROR_FILE_NOT_FOUND},      // a folder, but no name in it
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATAA found;
    SetLastError(0);
    Search search(FindFirstFileA(A(c.mask).c_str(), &found));
    EXPECT_EQ(search.get(), INVALID_HANDLE_VALUE) << c.mask;
    EXPECT_EQ(GetLastError(), c.error) << c.mask;
  }
  WIN32_FIND_DATAA found;
  EXPECT_EQ(FindFirstFileA("", &found), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FindNextFileA(INVALID_HANDLE_VALUE, &found));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // FindNextFile past the end keeps answering ERROR_NO_MORE_FILES.
  Search search(FindFirstFileA(A("sub\\*").c_str(), &found));
  ASSERT_TRUE(search.ok());
  while (FindNextFileA(search.get(), &found)) {
  }
  EXPECT_FALSE(FindNextFileA(search.get(), &found));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

// The wide calls take and give UTF-16 names; the 8-bit records report the same entries.
TEST_F(FindTest, WideSearches) {
  const std::string name = "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80.txt";  // grüß 😀
  Write("w/" + name, "wide");
  DWORD error;
  std::vector<Entry> entries = FindAllW(Wide(Path("w")) + Wide("\\*"), &error);
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  EXPECT_EQ(Names(entries), (std::set<std::string>{".", "..", name}));
  const Entry* e = Named(entries, name);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->size, 4u);
  EXPECT_EQ(e->attributes, FILE_ATTRIBUTE_ARCHIVE);
  std::vector<Entry> exact = FindAllW(Wide(Path("w/" + name)), &error);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].name, name);
  std::set<std::string> everything = kEverything;
  everything.insert("w");
  EXPECT_EQ(Names(FindAllW(Wide(Path("*")), &error)), everything);
}

// A folder of many entries is read to the end, each entry once.
TEST_F(FindTest, ManyEntries) {
  std::set<std::string> expected = {".", ".."};
  for (int i = 0; i < 700; ++i) {
    std::string name = "entry-with-a-longish-name-" + std::to_string(i) + ".dat";
    Write("many/" + name, "");
    expected.insert(name);
  }
  DWORD error;
  std::vector<Entry> entries = Find("many\\*.*", &error);
  EXPECT_EQ(entries.size(), expected.size());
  EXPECT_EQ(Names(entries), expected);
}

// Sizes past 4 GiB come in two halves; so does a size whose low half is all ones.
TEST_F(FindTest, SixtyFourBitSizes) {
  MakeSparse("big.bin", 5 * (uint64_t{1} << 30) + 7);
  MakeSparse("ones.bin", 0xFFFFFFFFull);
  DWORD error;
  std::vector<Entry> entries = Find("*.bin", &error);
  ASSERT_NE(Named(entries, "big.bin"), nullptr);
  EXPECT_EQ(Named(entries, "big.bin")->size, 5 * (uint64_t{1} << 30) + 7);
  ASSERT_NE(Named(entries, "ones.bin"), nullptr);
  EXPECT_EQ(Named(entries, "ones.bin")->size, 0xFFFFFFFFull);
}

// Creation and last-write times are FILETIMEs of the system clock; a last write set back in
// time is reported as set.
TEST_F(FindTest, Times) {
  uint64_t before = FileTimeNow() - 2 * kTicksPerSecond;
  Write("fresh.txt", "now");
  uint64_t after = FileTimeNow() + 2 * kTicksPerSecond;
  DWORD error;
  std::vector<Entry> fresh = Find("fresh.txt", &error);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_GE(fresh[0].created, before);
  EXPECT_LE(fresh[0].created, after);
  EXPECT_GE(fresh[0].written, before);
  EXPECT_LE(fresh[0].written, after);

  const int64_t kThen = 981173106;  // 2001-02-03 04:05:06 UTC
  SetLastWrite(Path("fresh.txt"), kThen);
  std::vector<Entry> old = Find("fresh.txt", &error);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].written, uint64_t(kThen) * kTicksPerSecond + 116444736000000000ull);
}

// Where the file system records a birth time, setting the last write leaves the creation.
TEST_F(FindTest, CreationIsTheBirthTime) {
  if (UnderWine()) GTEST_SKIP() << "Wine reports the last write as the creation time";
  Write("born.txt", "x");
  DWORD error;
  uint64_t created = Find("born.txt", &error).at(0).created;
  SetLastWrite(Path("born.txt"), 981173106);
  std::vector<Entry> entries = Find("born.txt", &error);
  ASSERT_EQ(entries.size(), 1u);
  if (entries[0].created == entries[0].written)
    GTEST_SKIP() << "this file system records no birth time";
  EXPECT_EQ(entries[0].created, created);
}

// Natively there are no 8.3 names; Windows gives one to a name that does not fit 8.3.
TEST_F(FindTest, ShortNames) {
#ifndef _WIN32
  GTEST_SKIP() << "no 8.3 names here: cAlternateFileName is always empty";
#endif
  Write("A long file name.text", "x");
  DWORD error;
  std::vector<Entry> entries = Find("A long file name.text", &error);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].alternate.empty());
  EXPECT_LE(entries[0].alternate.size(), 12u);
}

// The empty alternate name, natively, for every entry.
TEST_F(FindTest, NoAlternateNamesNatively) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has 8.3 names";
#endif
  DWORD error;
  for (const Entry& e : Find("*", &error)) EXPECT_EQ(e.alternate, "") << e.name;
}

// Links, as Wine reports them on its Z: drive: a link to a folder is a folder and a reparse
// point, size 0; a link to a file is the file; a dangling link is not there. The attribute
// query agrees, and opening a link opens its target.
TEST_F(FindTest, Links) {
  fs::path links = LinkFixture(dir_);
  if (links.empty()) GTEST_SKIP() << "links can be made only by the setup step, under Wine";
  const std::string base = Narrow(links) + "\\";
  DWORD error;
  std::vector<Entry> entries = FindAll(base + "*", &error);
  EXPECT_EQ(Names(entries),
            (std::set<std::string>{".", "..", "file.txt", "folder", "to_file", "to_folder"}));
  struct Case {
    const char* name;
    DWORD attributes;
    uint64_t size;
  } cases[] = {
      {"to_folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {"to_file", FILE_ATTRIBUTE_ARCHIVE, 6},
  };
  for (const Case& c : cases) {
    const Entry* e = Named(entries, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->attributes, c.attributes) << c.name;
    EXPECT_EQ(e->size, c.size) << c.name;
    std::vector<Entry> exact = FindAll(base + c.name, &error);
    ASSERT_EQ(exact.size(), 1u) << c.name;
    EXPECT_EQ(exact[0].attributes, c.attributes) << c.name;
    EXPECT_EQ(GetFileAttributesA((base + c.name).c_str()), c.attributes) << c.name;
  }
  EXPECT_TRUE(FindAll(base + "dangling", &error).empty());
  EXPECT_EQ(GetFileAttributesA((base + "dangling").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  File target = Open(base + "to_file", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(GetFileSize(target.get(), nullptr), 6u);
  File dangling = Open(base + "dangling", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(dangling.ok());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindAll(base + "to_folder\\*", &error).size(), 2u) << "a search enters the link";
}

}  // namespace
}  // namespace qvk::conformance
