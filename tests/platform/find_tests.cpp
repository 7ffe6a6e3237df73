// FindFirstFileW/A, FindNextFileW/A and FindClose: patterns, exact paths, "." and "..",
// attributes, sizes, times, links, names, and the errors Windows gives.
#include <algorithm>
#include <map>
#include <set>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

std::set<std::string> Names(const std::vector<Entry>& entries) {
  std::set<std::string> names;
  for (const Entry& e : entries) names.insert(e.name);
  return names;
}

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
      {"n*.*", {"noext"}},  // ".*" at the end also matches a name without a dot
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
  fs::path unix = UnixFixture();
  for (const fs::path& top : {dir_, unix.empty() ? unix : unix / "links"}) {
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
  // FindNextFile past the end keeps answering ERROR_NO_MORE_FILES, also after other calls
  // have failed in between.
  Search search(FindFirstFileA(A("sub\\*").c_str(), &found));
  ASSERT_TRUE(search.ok());
  while (FindNextFileA(search.get(), &found)) {
  }
  EXPECT_FALSE(FindNextFileA(search.get(), &found));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_FALSE(Open(Path("missing.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).ok());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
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
  for (int i = 0; i < 2000; ++i) {  // more than one read of the folder answers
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
  Write("born.txt", "x");
  DWORD error;
  uint64_t created = Find("born.txt", &error).at(0).created;
  SetLastWrite(Path("born.txt"), 981173106);
  std::vector<Entry> entries = Find("born.txt", &error);
  ASSERT_EQ(entries.size(), 1u);
  // Under Wine, whose creation time is the last write, the file system's birth time is not seen.
  if (!underWine() && entries[0].created == entries[0].written)
    GTEST_SKIP() << "this file system records no birth time";
  todoWine("Wine reports the last write as the creation time",
           [&] { EXPECT_EQ(entries[0].created, created); });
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

// ---- Links ----------------------------------------------------------------------------------
constexpr DWORD kTagSymlink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;

// A link to a folder is a folder and a reparse point of size 0, in a search, by its exact path
// and to the attribute query; a search through it enters its target.
TEST_F(FindTest, LinksToFolders) {
  fs::path unix = UnixFixture();
  if (unix.empty()) GTEST_SKIP() << "links can be made only by the setup step, under Wine";
  const std::string base = Narrow(unix / "links") + "\\";
  DWORD error;
  const Entry* listed = nullptr;
  std::vector<Entry> entries = FindAll(base + "*", &error);
  listed = Named(entries, "to_folder");
  std::vector<Entry> exact = FindAll(base + "to_folder", &error);
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(exact.size(), 1u);
  for (const Entry* e : {listed, static_cast<const Entry*>(&exact[0])}) {
    EXPECT_EQ(e->attributes, FILE_ATTRIBUTE_DIRECTORY | kReparse);
    EXPECT_EQ(e->size, 0u);
  }
  EXPECT_EQ(GetFileAttributesA((base + "to_folder").c_str()), FILE_ATTRIBUTE_DIRECTORY | kReparse);
  EXPECT_EQ(Names(FindAll(base + "to_folder\\*", &error)), (std::set<std::string>{".", ".."}))
      << "a search enters the link";
}

// Opening a link of the fixture's `links`, and its compressed size, reach its target: the
// file, or none for a dangling link and a loop.
void ExpectOpensReachTargets(const fs::path& links) {
  const std::string base = Narrow(links) + "\\";
  File target = Open(links / "to_file", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(GetFileSize(target.get(), nullptr), 6u);
  DWORD high = 0;
  DWORD onDisk = GetCompressedFileSizeA((base + "to_file").c_str(), &high);
  EXPECT_NE(onDisk, INVALID_FILE_SIZE);
  EXPECT_LE(onDisk, 6u);
  struct Failure {
    const char* name;
    DWORD error;
  } failures[] = {{"dangling", ERROR_FILE_NOT_FOUND}, {"loop", 1921 /* CANT_RESOLVE_FILENAME */}};
  for (const Failure& f : failures) {
    File none = Open(links / f.name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(none.ok()) << f.name;
    EXPECT_EQ(GetLastError(), f.error) << f.name;
    EXPECT_EQ(GetCompressedFileSizeA((base + f.name).c_str(), &high), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), f.error) << f.name;
  }
}

// Every link is its own entry, as Windows reports it: a reparse point tagged
// IO_REPARSE_TAG_SYMLINK, of size 0 and with its own times; a file when its target is no
// folder, also when there is no target (a dangling link, a loop). The attribute query reports
// the same entry; opening a link, and the compressed size, reach its target.
TEST_F(FindTest, LinksAreTheirOwnEntries) {
  fs::path unix = UnixFixture();
  ASSERT_FALSE(unix.empty());
  const fs::path links = unix / "links";
  const std::string base = Narrow(links) + "\\";
#ifndef _WIN32
  const int64_t kThen = 981173106;  // the link's own last write, not its target's
  struct timespec then[2] = {{kThen, 0}, {kThen, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (links / "to_file").c_str(), then, AT_SYMLINK_NOFOLLOW), 0);
#endif
  todoWine(
      "Wine 8 reports a link to a file as its target and leaves dangling links out; Windows "
      "reports every link as its own reparse point of size 0",
      [&] {
        DWORD error;
        std::vector<Entry> entries = FindAll(base + "*", &error);
        EXPECT_EQ(Names(entries),
                  (std::set<std::string>{".", "..", "dangling", "file.txt", "folder", "loop",
                                         "to_file", "to_folder"}));
        struct Case {
          const char* name;
          DWORD attributes;
        } cases[] = {
            {"to_folder", FILE_ATTRIBUTE_DIRECTORY | kReparse},
            {"to_file", FILE_ATTRIBUTE_ARCHIVE | kReparse},
            {"dangling", FILE_ATTRIBUTE_ARCHIVE | kReparse},
            {"loop", FILE_ATTRIBUTE_ARCHIVE | kReparse},
        };
        for (const Case& c : cases) {
          const Entry* e = Named(entries, c.name);
          ASSERT_NE(e, nullptr) << c.name;
          std::vector<Entry> exact = FindAll(base + c.name, &error);
          std::vector<Entry> wide = FindAllW(Wide(links / c.name), &error);
          ASSERT_EQ(exact.size(), 1u) << c.name;
          ASSERT_EQ(wide.size(), 1u) << c.name;
          for (const Entry* found : std::initializer_list<const Entry*>{e, &exact[0], &wide[0]}) {
            EXPECT_EQ(found->name, c.name);
            EXPECT_EQ(found->attributes, c.attributes) << c.name;
            EXPECT_EQ(found->size, 0u) << c.name;
            EXPECT_EQ(found->tag, kTagSymlink) << c.name;
          }
          EXPECT_EQ(GetFileAttributesA((base + c.name).c_str()), c.attributes) << c.name;
        }
        EXPECT_EQ(Named(entries, "file.txt")->size, 6u);
        EXPECT_EQ(Named(entries, "file.txt")->tag, 0u);
#ifndef _WIN32
        EXPECT_EQ(Named(entries, "to_file")->written,
                  uint64_t(kThen) * kTicksPerSecond + 116444736000000000ull);
        EXPECT_NE(Named(entries, "file.txt")->written, Named(entries, "to_file")->written);
#endif
      });
  ExpectOpensReachTargets(links);
}

// ---- Names ----------------------------------------------------------------------------------
using NamesTest = PlatformTest;

// Content of a file opened through `path` by the 8-bit or the wide call; "" when it does not
// open.
std::string ContentThrough(const fs::path& path, bool wide) {
  File f = wide ? OpenW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)
                : Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  std::string text;
  char buffer[64];
  DWORD got = 0;
  while (f.ok() && ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  return text;
}

// An exact name that exists always wins: Windows' dropping of the dots and spaces that end the
// last component applies only where no entry has the name as given.
TEST_F(NamesTest, AnExactNameWinsOverTrimming) {
  if (underWine())
    GTEST_SKIP() << "Windows (and Wine) drop the trailing dots and spaces even where an entry "
                    "of that exact name exists, which Windows makes only through \\\\?\\ "
                    "paths; the layer keeps the exact name, which Linux allows";
  const std::map<std::string, std::string> contents = {
      {"dot", "plain"}, {"dot.", "dotted"}, {"sp", "bare"}, {"sp ", "spaced"}};
  for (const auto& [name, content] : contents) Write(name, content);
  struct Case {
    const char* given;
    const char* reaches;  // the entry's name
    const char* content;
  } cases[] = {
      {"dot.", "dot.", "dotted"}, {"dot", "dot", "plain"}, {"dot..", "dot", "plain"},
      {"sp ", "sp ", "spaced"},   {"sp  ", "sp", "bare"},  {"sp. ", "sp", "bare"},
  };
  for (const Case& c : cases) {
    for (bool wide : {false, true})
      EXPECT_EQ(ContentThrough(Path(c.given), wide), c.content) << c.given << " wide " << wide;
    DWORD error;
    std::vector<Entry> exact = FindAll(A(c.given), &error);
    ASSERT_EQ(exact.size(), 1u) << c.given;
    EXPECT_EQ(exact[0].name, c.reaches) << c.given;
    EXPECT_NE(GetFileAttributesA(A(c.given).c_str()), INVALID_FILE_ATTRIBUTES) << c.given;
  }
  // Every listed name reaches its own entry; making a file by an exact name leaves the other.
  DWORD error;
  std::map<std::string, std::string> listed;
  for (const Entry& e : FindAllW(Wide(Path("*")), &error))
    if (e.name != "." && e.name != "..") listed[e.name] = ContentThrough(Path(e.name), true);
  EXPECT_EQ(listed, contents);
  File replaced = Open(Path("dot."), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  replaced.reset();
  EXPECT_EQ(ContentThrough(Path("dot"), false), "plain");
  File exists = Open(Path("dot."), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_FALSE(exists.ok());
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  File made = Open(Path("new."), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_TRUE(made.ok()) << "no entry is called \"new.\": the file is \"new\", as on Windows";
  made.reset();
  EXPECT_TRUE(fs::exists(Path("new")));
}

struct UnusualName {
  std::string name;   // the bytes on disk
  std::string shown;  // as listed, in UTF-8
};

// Names that are not UTF-8 or that hold a character Windows reserves, with how they are listed.
std::vector<UnusualName> UnusualNames() {
  return {
      {"lat\xE9n", "lat\xEF\x83\xA9n"},                                // Latin-1
      {"cut\xC3", "cut\xEF\x83\x83"},                                  // a sequence cut short
      {"sur\xED\xA0\x80", "sur\xEF\x83\xAD\xEF\x82\xA0\xEF\x82\x80"},  // a surrogate
      {"\xEF\x80\xAA", "\xEF\x83\xAF\xEF\x82\x80\xEF\x82\xAA"},        // U+F02A itself
      {"a*b",
       "a\xEF\x80\xAA"
       "b"},
      {"a?b",
       "a\xEF\x80\xBF"
       "b"},
      {"c:d",
       "c\xEF\x80\xBA"
       "d"},
      {"e\\f",
       "e\xEF\x81\x9C"
       "f"},
      {"g|h", "g\xEF\x81\xBCh"},
      {"i<j", "i\xEF\x80\xBCj"},
      {"k>l", "k\xEF\x80\xBEl"},
      {"m\"n", "m\xEF\x80\xA2n"},
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},  // UTF-8 stays as it is
  };
}

// A name whose bytes are not UTF-8, or that holds `\`, `*`, `?`, `:`, `|`, `<`, `>` or `"`, is
// listed with each such
// byte as the one unit U+F000 + the byte (the bytes of a character of that range too). Every
// listed name opens its own entry again through the wide and the 8-bit calls, and a search
// for it exactly answers it alone; a wildcard given as itself still matches as a wildcard.
TEST_F(NamesTest, EveryListedNameOpensAgain) {
  if (underWine())
    GTEST_SKIP() << "Windows holds no such names; Wine lists an undecodable byte as U+FFFD and "
                    "the reserved characters as they stand, and opens few of them again";
  const std::vector<UnusualName> cases = UnusualNames();
  std::set<std::string> expected = {".", "..", "aXb"};
  Write("aXb", "decoy");
  for (const UnusualName& c : cases) {
    Write(c.name, "content of " + c.name);
    expected.insert(c.shown);
  }
  DWORD error;
  EXPECT_EQ(Names(FindAllW(Wide(Path("*")), &error)), expected);
  EXPECT_EQ(Names(FindAll(A("*"), &error)), expected);
  for (const UnusualName& c : cases) {
    for (bool wide : {false, true})
      EXPECT_EQ(ContentThrough(Path(c.shown), wide), "content of " + c.name) << c.shown;
    std::vector<Entry> exact = FindAllW(Wide(Path(c.shown)), &error);
    ASSERT_EQ(exact.size(), 1u) << c.shown;
    EXPECT_EQ(exact[0].name, c.shown);
    EXPECT_EQ(GetFileAttributesA(A(c.shown).c_str()), FILE_ATTRIBUTE_ARCHIVE) << c.shown;
  }
  // Wildcards as themselves: "a?b" matches "a*b", "a?b" and "aXb" as they are listed.
  EXPECT_EQ(Names(FindAll(A("a?b"), &error)), (std::set<std::string>{"a\xEF\x80\xAA"
                                                                     "b",
                                                                     "a\xEF\x80\xBF"
                                                                     "b",
                                                                     "aXb"}));
  // A folder of such a name is searched, and what it holds opened, through its listed name.
  Write("x*y/inner", "inside");
  const std::string folder =
      "x\xEF\x80\xAA"
      "y";
  EXPECT_EQ(Names(FindAll(A(folder + "\\*"), &error)), (std::set<std::string>{".", "..", "inner"}));
  EXPECT_EQ(ContentThrough(Path(folder + "/inner"), false), "inside");
  // No name holds "/" or NUL: their units name nothing.
  for (const char* unit : {"a\xEF\x80\xAF"
                           "b",
                           "a\xEF\x80\x80"
                           "b"}) {
    File f = OpenW(Path(unit), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(f.ok());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
}

// A raw `?`, `*`, `:`, `|`, `<`, `>` or `"` names nothing, as on Windows: a path that holds one
// is refused with ERROR_INVALID_NAME, whatever it asks (a search takes `*` and `?` as wildcards
// in its last component alone), also where an entry of that very name exists (natively), which
// is reached through its listed name alone. So the '?' that stands in a record for a character
// the code page cannot hold never opens another entry. A `:` would name a stream of the file
// before it on NTFS; the layer has no streams and refuses it, as a volume without them does,
// where Wine, which reads it as a stream, finds none (ERROR_FILE_NOT_FOUND); and a search whose
// last component holds one of the five finds nothing under Wine.
TEST_F(NamesTest, AReservedCharacterAsItselfNamesNothing) {
  for (char c : std::string("?*:|<>\"")) {
    const std::string name = std::string("a") + c + "b";
    SCOPED_TRACE(name);
    if (!underWine()) Write(name, "literal");  // Windows makes no such name
    const bool stream = c == ':' && underWine();
    auto expectInvalid = [&](DWORD code, const char* what) {
      if (!stream) {
        EXPECT_EQ(code, DWORD(ERROR_INVALID_NAME)) << what;
      }
    };
    for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(CREATE_ALWAYS), DWORD(OPEN_ALWAYS)}) {
      for (bool wide : {false, true}) {
        File f(wide ? CreateFileW(Wide(Path(name)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, disposition, 0, nullptr)
                    : CreateFileA(A(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  disposition, 0, nullptr));
        EXPECT_FALSE(f.ok()) << disposition << (wide ? " wide" : "");
        expectInvalid(GetLastError(), wide ? "CreateFileW" : "CreateFileA");
      }
    }
    EXPECT_EQ(GetFileAttributesA(A(name).c_str()), INVALID_FILE_ATTRIBUTES);
    expectInvalid(GetLastError(), "GetFileAttributesA");
    DWORD error = 0;
    EXPECT_TRUE(FindAll(A(name + "/*"), &error).empty());
    expectInvalid(error, "a folder of the search");
    if (c != '?' && c != '*') {
      EXPECT_TRUE(FindAll(A(name), &error).empty());
      if (!underWine()) {
        EXPECT_EQ(error, DWORD(ERROR_INVALID_NAME)) << "the last component";
      }
    }
    if (underWine()) continue;
    const std::string shown = "a" + Utf8(WString(1, WCHAR(0xF000 + c)).c_str()) + "b";
    for (bool wide : {false, true}) EXPECT_EQ(ContentThrough(Path(shown), wide), "literal");
  }
}

// ---- Permissions ----------------------------------------------------------------------------
// These rows run again as an unprivileged user (scripts/test): as root no denial is seen.
using PermissionsTest = PlatformTest;

// A folder that can be read but not entered is not searched (ERROR_ACCESS_DENIED), nor is
// anything reached through it; the folder itself is there. One that can be entered but not
// read is not searched either, while its entries are reached by their paths.
TEST_F(PermissionsTest, FoldersThatCannotBeEnteredOrRead) {
  if (Privileged()) GTEST_SKIP() << "root enters and reads every folder";
  fs::path unix = UnixFixture();
  ASSERT_FALSE(unix.empty());
  const fs::path denied = unix / "denied";
  DWORD error = 0;
  for (const char* pattern : {"noenter\\*", "noenter\\*.*", "noenter\\in*", "noread\\*"}) {
    EXPECT_TRUE(FindAll(Narrow(denied) + "\\" + pattern, &error).empty()) << pattern;
    EXPECT_EQ(error, ERROR_ACCESS_DENIED) << pattern;
    EXPECT_TRUE(FindAllW(Wide(denied) + Wide("\\") + Wide(pattern), &error).empty()) << pattern;
    EXPECT_EQ(error, ERROR_ACCESS_DENIED) << pattern;
  }
  const std::string inner = Narrow(denied / "noenter" / "inner");
  EXPECT_TRUE(FindAll(inner, &error).empty());
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesA(inner.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  File through = Open(inner, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(through.ok());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesA(Narrow(denied / "noenter").c_str()), FILE_ATTRIBUTE_DIRECTORY);

  // An exact path is found by searching its folder, which must be readable; the attribute
  // query and opening need only enter it.
  const fs::path reachable = denied / "noread" / "inner";
  EXPECT_TRUE(FindAll(Narrow(reachable), &error).empty());
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesA(Narrow(reachable).c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(ContentThrough(reachable, false), "inner\n");
}

// Met in a walk, which searches each folder while its parent's search is open, as soon as that
// search reports it, the same folders are refused the same way and every other is searched.
TEST_F(PermissionsTest, AWalkMeetsFoldersThatCannotBeEnteredOrRead) {
  if (Privileged()) GTEST_SKIP() << "root enters and reads every folder";
  fs::path unix = UnixFixture();
  ASSERT_FALSE(unix.empty());
  const std::string walk = Narrow(unix / "denied" / "walk");
  WIN32_FIND_DATAA found;
  Search parent(FindFirstFileA((walk + "\\*").c_str(), &found));
  ASSERT_TRUE(parent.ok());
  std::map<std::string, DWORD> results;  // a folder's name, and how its search began
  do {
    std::string name = found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == "." || name == "..")
      continue;
    WIN32_FIND_DATAA first;
    Search child(FindFirstFileA((walk + "\\" + name + "\\*").c_str(), &first));
    results[name] = child.ok() ? ERROR_SUCCESS : GetLastError();
    if (child.ok()) {
      EXPECT_STREQ(first.cFileName, ".") << name;
    }
  } while (FindNextFileA(parent.get(), &found));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_EQ(results.size(), 32u);
  for (const auto& [name, code] : results)
    EXPECT_EQ(code, name.starts_with("open") ? ERROR_SUCCESS : ERROR_ACCESS_DENIED) << name;
}

// ---- Times ----------------------------------------------------------------------------------
using TimesTest = PlatformTest;

// Times over the whole range of a FILETIME (unsigned 64 bits of 100 ns from 1601), exact to
// 100 ns at both ends; only what it cannot hold is clamped: a time before 1601 to 0, one after
// its last unit to that unit.
TEST_F(TimesTest, BothEndsOfAFileTime) {
  fs::path times = TimesFixture();
  if (times.empty())
    GTEST_SKIP() << "no file system here keeps times before 1901 and after 2446 (tmpfs does)";
  struct Case {
    const char* name;  // the Unix time of the file's last write
    uint64_t ticks;
    bool clamped;
  } cases[] = {
      {"-11644473601", 0, true},
      {"-11644473600", 0, false},
      {"-11644473599.9999999", 1, false},
      {"1099511627776", 11111561013760000000ull, false},  // 2^40 s
      {"1833029933770.9551614", 18446744073709551614ull, false},
      {"1833029933771", 18446744073709551615ull, true},
  };
  DWORD error;
  std::vector<Entry> entries = FindAll(Narrow(times) + "\\*", &error);
  for (const Case& c : cases) {
    const Entry* e = nullptr;
    for (const Entry& entry : entries)
      if (entry.name == c.name) e = &entry;
    ASSERT_NE(e, nullptr) << c.name;
    std::vector<Entry> exact = FindAllW(Wide(times / c.name), &error);
    ASSERT_EQ(exact.size(), 1u);
    auto exactToTheUnit = [&] {
      EXPECT_EQ(e->written, c.ticks) << c.name;
      EXPECT_EQ(exact[0].written, c.ticks) << c.name;
    };
    if (c.clamped) {
      todoWine("Wine wraps a time it cannot represent around", exactToTheUnit);
    } else {
      exactToTheUnit();
    }
  }
}

}  // namespace
}  // namespace qvk::conformance
