// End-to-end tests of qvk: a file that copy --force replaces keeps what it was. A link is
// written through to the file it points to (a dangling one is refused, as cp refuses it); a
// file of several hard links is not parted from its other names; the replaced file keeps its
// permissions and attributes. A replace the system refuses or leaves half done loses nothing
// and says where each file is.
//
// Sections: links; hard links; permissions and attributes; a failed replace.
#include "tests/qvk/run_qvk.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace qvkrun;

// Links made with the Linux system's own calls (MakeLink; a hard link likewise). Under Wine each
// is removed before its folder (RemovedFirst), whose removal does not end while it holds one.
void MakeHardLink(const std::string& link, const std::string& existing) {
#if defined(_WIN32)
  RunLinux("ln '" + UnixPath(existing) + "' '" + UnixPath(link) + "'");
#else
  ASSERT_EQ(::link(existing.c_str(), link.c_str()), 0) << link;
#endif
}

void ExpectStillALink(const std::string& link) {
#if defined(_WIN32)
  RunLinux("test -L '" + UnixPath(link) + "'");
#else
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0) << link;
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is no longer a link";
#endif
}

size_t EntryCount(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
    ++n;
  return n;
}

// ---- Links ----------------------------------------------------------------------------------
// As cp: the copy replaces the file the link points to, made beside that file, and the link
// stays a link; a link to nothing is not written through, --force or not.
TEST(QvkReplaceLinks, TheCopyGoesToTheLinksTargetAndADanglingLinkIsRefused) {
  TempDir d;
  qvktest::writeFile(d / "src", "new contents");
  qvktest::makeDir(d / "far");
  const std::string real = qvktest::join(d / "far", "real");
  qvktest::writeFile(real, "old");
  SetMode(real, 0640);
  MakeLink(d / "link", "far/real");
  const RemovedFirst removedLink1{d / "link"};

  const Outcome refused = Qvk({"copy", d / "src", d / "link"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err,
            "qvk: cannot copy to '" + real + "': it exists (use --force to replace it)\n");

  const Outcome r = Qvk({"copy", "--force", d / "src", d / "link"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "copied 12 bytes (12 B): '" + (d / "src") + "' -> '" + real + "'\n");
  EXPECT_EQ(qvktest::readFile(real), "new contents");
  ExpectStillALink(d / "link");
  if (!qvktest::onWindows()) {
    EXPECT_EQ(ModeOf(real), 0640u);
  }
  EXPECT_EQ(EntryCount(d / "far"), 1u);  // no partial copy left beside the target
  EXPECT_EQ(EntryCount(d.path()), 3u);

  if (qvktest::onWindows())
    GTEST_SKIP() << "Wine leaves a dangling link out of its drives (Windows shows it as a "
                    "reparse point): it cannot be told from no entry";
  MakeLink(d / "dangling", "nowhere");
  const RemovedFirst removedLink2{d / "dangling"};
  for (const bool force : {false, true}) {
    std::vector<std::string> args{"copy", d / "src", d / "dangling"};
    if (force) args.push_back("--force");
    ExpectFailsWith(args, "qvk: cannot copy to '" + (d / "dangling") +
                              "': not writing through dangling symlink");
  }
  EXPECT_FALSE(qvktest::exists(d / "nowhere"));
  ExpectStillALink(d / "dangling");
  EXPECT_EQ(EntryCount(d.path()), 4u);
}

// ---- Hard links -----------------------------------------------------------------------------
// A copy put in place of one name of a file with several would leave the other names on the old
// contents: qvk refuses and says why, whichever name (or link to it) is given, and writes
// nothing.
TEST(QvkReplaceHardLinks, AFileWithOtherNamesIsRefusedAndLeftWhole) {
  TempDir d;
  qvktest::writeFile(d / "src", "new");
  qvktest::writeFile(d / "h1", "old");
  MakeHardLink(d / "h2", d / "h1");
  MakeLink(d / "link", "h1");
  const RemovedFirst removedLink3{d / "link"};
  for (const std::string& given : {d / "h1", d / "link"}) {
    SCOPED_TRACE(given);
    ExpectFailsWith({"copy", "--force", d / "src", given},
                    "qvk: cannot copy to '" + (d / "h1") +
                        "': it has 2 hard links (names of one file); the copy would replace it "
                        "under this name only and part it from the others, so nothing was "
                        "replaced");
    EXPECT_EQ(qvktest::readFile(d / "h1"), "old");
    EXPECT_EQ(qvktest::readFile(d / "h2"), "old");
    EXPECT_EQ(EntryCount(d.path()), 4u);
  }
}

// ---- Permissions and attributes -------------------------------------------------------------
// The replaced file keeps its mode, its owner where qvk may give it, and on Windows its
// security descriptor and attributes (ReplaceFileW). Wine's ReplaceFileW does not keep the Unix
// mode of a file on its drives, where Windows keeps the security descriptor: there the rows
// cannot be shown.
TEST(QvkReplaceKeeps, ThePermissionsOfTheReplacedFile) {
  if (qvktest::onWindows())
    GTEST_SKIP() << "Wine's ReplaceFileW does not keep Unix modes (measured: a mode-600 file "
                    "replaced through it becomes 644); Windows keeps the security descriptor";
  TempDir d;
  qvktest::writeFile(d / "src", "new");
  SetMode(d / "src", 0644);
  for (const unsigned mode : {0600u, 0640u, 0444u, 0604u}) {
    SCOPED_TRACE(mode);
    qvktest::writeFile(d / "private", "secret");
    SetMode(d / "private", mode);
    Options o;
    o.umask = 0;
    const Outcome r = QvkWith({"copy", "--force", d / "src", d / "private"}, o);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ModeOf(d / "private"), mode);
    SetMode(d / "private", 0600);
    EXPECT_EQ(qvktest::readFile(d / "private"), "new");
  }
}

// Windows: the replaced file keeps its attributes; the hidden one shows it.
TEST(QvkReplaceKeeps, TheAttributesOfTheReplacedFile) {
  if (!qvktest::onWindows()) GTEST_SKIP() << "no attributes natively: a file's mode is its own";
  TempDir d;
  qvktest::writeFile(d / "src", "new");
  qvktest::writeFile(d / "shown-hidden", "old");
  ASSERT_TRUE(qvktest::setHiddenAttribute(d / "shown-hidden"));
  const Outcome r = Qvk({"copy", "--force", d / "src", d / "shown-hidden"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(qvktest::readFile(d / "shown-hidden"), "new");
  qvktest::todoWine(
      "Wine's ReplaceFileW keeps neither the Unix mode nor the attributes of the "
      "replaced file (a hidden file replaced through it is no longer hidden); "
      "Windows keeps both",
      [&] { EXPECT_TRUE(qvktest::hasHiddenAttribute(d / "shown-hidden")); });
}

// A new copy on Windows takes the security its folder gives a new file, as a file Explorer
// copies does, not the source's: under Wine the folder's default mode, as a file made by
// Windows' own calls gets (a mode-600 source gives 644 with the umask 022), where natively
// the copy takes the source's mode less the umask (QvkCopyPermissions).
TEST(QvkReplaceKeeps, OnWindowsANewCopyTakesTheFoldersDefaults) {
#if !defined(_WIN32)
  GTEST_SKIP() << "natively a new copy takes the source's mode (QvkCopyPermissions)";
#else
  TempDir d, marks;
  qvktest::writeFile(d / "src", "private");
  SetMode(d / "src", 0600);
  qvktest::writeFile(d / "made", "by Windows' calls");
  const Outcome r = Qvk({"copy", d / "src", d / "copy"});
  ASSERT_EQ(r.exit, 0) << r.err;
  RunLinux("cd '" + UnixPath(d.path()) + "' && stat -c %a src made copy > '" +
           UnixPath(marks.path()) + "/modes'");
  const std::string modes = qvktest::readFile(marks / "modes");
  EXPECT_EQ(modes.substr(0, 4), "600\n") << modes;
  EXPECT_EQ(modes.substr(4, 4), modes.substr(8, 4)) << modes;
#endif
}

// ---- A failed replace -----------------------------------------------------------------------
// The names in `folder` (natively and under Wine the Linux names, case kept).
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(folder))) {
    const auto name = e.path().filename().u8string();
    names.insert(std::string(name.begin(), name.end()));
  }
  return names;
}

// The first name in `names` that begins with `prefix` and ends with `suffix`; "" for none.
std::string NameLike(const std::set<std::string>& names, const std::string& prefix,
                     const std::string& suffix) {
  for (const std::string& n : names)
    if (n.rfind(prefix, 0) == 0 && n.size() >= suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      return n;
  return "";
}

// A folder that holds Report.txt and report.txt, as a case-sensitive folder can (Linux below
// Wine; a Windows folder with case sensitivity turned on). Natively the copy replaces the one
// named. Under Wine, whose calls find report.txt when Report.txt is asked for and is not there,
// ReplaceFileW moves Report.txt to the backup name and then cannot move the copy in
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2); nor can Report.txt be given its name back. Without a
// backup name the system deletes the replaced file first (ERROR_UNABLE_TO_MOVE_REPLACEMENT): the
// copy is the only file left and must not be removed. Nothing is lost, and the error says
// where each file is.
TEST(QvkReplaceFails, ACaseTwinInTheFolderLosesNothing) {
  TempDir d;
  qvktest::writeFile(d / "third", "third");
#if defined(_WIN32)
  RunLinux("cd '" + UnixPath(d.path()) +
           "' && printf old > Report.txt && printf other > report.txt");
#else
  qvktest::writeFile(d / "Report.txt", "old");
  qvktest::writeFile(d / "report.txt", "other");
#endif
  const Outcome r = Qvk({"copy", d / "third", d / "Report.txt", "--force"});
  const std::set<std::string> names = Names(d.path());
  EXPECT_EQ(qvktest::readFile(d / "report.txt"), "other");
  if (!qvktest::onWindows()) {
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(qvktest::readFile(d / "Report.txt"), "third");
    EXPECT_EQ(names, (std::set<std::string>{"Report.txt", "report.txt", "third"}));
    return;
  }
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  const std::string backup = NameLike(names, ".qvk-copy-", ".old");
  const std::string copy = NameLike(names, ".qvk-copy-", ".part");
  ASSERT_NE(backup, "") << r.err << ::testing::PrintToString(names);
  ASSERT_NE(copy, "") << r.err << ::testing::PrintToString(names);
  EXPECT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(qvktest::readFile(d / backup), "old");
  EXPECT_EQ(qvktest::readFile(d / copy), "third");
  EXPECT_EQ(
      r.err.rfind(
          "qvk: cannot copy to '" + (d / "Report.txt") + "': cannot put the copy in place: ", 0),
      0u)
      << r.err;
  EXPECT_NE(r.err.find("; nothing was removed: the existing file is now '" + (d / backup) +
                       "' (it could not be given its name back: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(") and the complete copy is '" + (d / copy) + "'\n"), std::string::npos)
      << r.err;
}

#if defined(_WIN32)
// The target open elsewhere without FILE_SHARE_DELETE, or read-only: the system cannot move it,
// the replace is refused, and the folder holds what it held (Wine's ReplaceFileW, given no backup
// name, makes an empty rfXXXX.tmp before it tries, and leaves it).
struct HeldOpen {
  HANDLE h;
  explicit HeldOpen(const std::string& path)
      : h(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr)) {}
  ~HeldOpen() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
#endif

TEST(QvkReplaceFails, ARefusedReplaceLeavesTheFolderAsItWas) {
#if !defined(_WIN32)
  GTEST_SKIP() << "natively neither a file open elsewhere nor a read-only one stops a rename";
#else
  for (const bool readOnly : {false, true}) {  // held open elsewhere, or read-only
    SCOPED_TRACE(readOnly ? "read-only" : "held open");
    TempDir d;
    qvktest::writeFile(d / "src", "new");
    qvktest::writeFile(d / "dst", "old");
    std::optional<HeldOpen> held;
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesW(Wide(d / "dst").c_str(), FILE_ATTRIBUTE_READONLY));
    } else {
      held.emplace(d / "dst");
      ASSERT_NE(held->h, INVALID_HANDLE_VALUE);
    }
    ExpectFailsWith({"copy", "--force", d / "src", d / "dst"},
                    "qvk: cannot copy to '" + (d / "dst") + "': cannot put the copy in place: " +
                        (readOnly ? "Access denied" : "Sharing violation") +
                        "; the complete copy was removed; the existing file is unchanged");
    EXPECT_EQ(qvktest::readFile(d / "dst"), "old");
    EXPECT_EQ(Names(d.path()), (std::set<std::string>{"dst", "src"}));
    SetFileAttributesW(Wide(d / "dst").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
#endif
}

// Each failure ReplaceFileW documents, as Windows leaves the files (QVK_TEST_REPLACE_FAILS
// makes qvk's call leave them so and answer that error, since Wine's answers none of the three
// for a file it can move): ERROR_UNABLE_TO_REMOVE_REPLACED (1175) and, with a backup name,
// ERROR_UNABLE_TO_MOVE_REPLACEMENT (1176) leave both files under their names;
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 (1177) leaves the replaced file under the backup name,
// which qvk gives its name back.
TEST(QvkReplaceFails, EachDocumentedOutcomeOfReplaceFileW) {
#if !defined(_WIN32)
  GTEST_SKIP() << "natively a replace is one rename, which either happens or not";
#else
  struct Case {
    const char* code;
    std::string tail;
  };
  const Case cases[] = {
      {"1175", "; the complete copy was removed; the existing file is unchanged"},
      {"1176", "; the complete copy was removed; the existing file is unchanged"},
      {"1177",
       "; the complete copy was removed; the existing file is unchanged (the system had moved it "
       "to the backup name; it has its own name back)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir d;
    qvktest::writeFile(d / "src", "new");
    qvktest::writeFile(d / "dst", "old");
    const Outcome r =
        Qvk({"copy", "--force", d / "src", d / "dst"}, {{"QVK_TEST_REPLACE_FAILS", c.code}});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err.rfind("qvk: cannot copy to '" + (d / "dst") + "': cannot put the copy in place: ", 0),
        0u)
        << r.err;
    EXPECT_NE(r.err.find(c.tail + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(qvktest::readFile(d / "dst"), "old");
    EXPECT_EQ(Names(d.path()), (std::set<std::string>{"dst", "src"}));
  }
#endif
}

}  // namespace
