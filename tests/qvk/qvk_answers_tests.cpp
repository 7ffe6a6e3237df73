// End-to-end tests of qvk: every answer is true or an error. A path the plug-in cannot reach is
// an error naming the limit, not lengths of 0; ".." after a link is resolved as the system
// resolves it; the facts of a link say what they are; each message gives the reason a user can
// act on; the help says which figures depend on the system.
//
// Sections: paths past MAX_PATH; ".." after a link; links in info; messages; the help.
#include <algorithm>
#include <map>

#include "tests/qvk/run_qvk.h"

#if !defined(_WIN32)
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

using namespace qvkrun;

const std::string kTooLong =
    "the path is too long for the Windows limit of 260 characters (MAX_PATH)";

// ---- Paths past MAX_PATH --------------------------------------------------------------------
// The plug-in answers every length 0 for a file it cannot name, one past 260 characters: qvk
// says why instead. A path of 260 characters is answered.
TEST(QvkLongPath, InfoOfAPathPastTheLimitIsAnError) {
  TempDir d;
  const std::string folder = d / std::string(200, 'a');
  qvktest::makeDir(folder);
  for (const size_t length : {size_t(260), size_t(261), size_t(300)}) {
    SCOPED_TRACE(length);
    const std::string file = qvktest::join(folder, std::string(length - folder.size() - 1, 'f'));
    qvktest::writeFile(file, "twelve bytes");
    ASSERT_EQ(qvktest::readFile(file), "twelve bytes");
    if (length == 260) {
      const Outcome r = Qvk({"info", file, "--json"});
      ASSERT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(ParsedOut(r)["LogicalFileDataLengthQVK"], 12);
      continue;
    }
    for (const bool json : {false, true}) {
      std::vector<std::string> args{"info", file};
      if (json) args.push_back("--json");
      ExpectFailsWith(args, "qvk: cannot examine '" + file + "': " + kTooLong);
    }
  }
}

// The walk's limit is the folder it enters: a file whose full path passes 260 characters, in a
// folder below the limit, is counted (the README: "it counts every file it finds in a folder it
// enters, whatever the length of the file's full path").
TEST(QvkLongPath, TheWalkCountsAFileWhosePathIsPastTheLimit) {
  TempDir d;
  const std::string folder = d / std::string(180, 'a');
  qvktest::makeDir(folder);
  const std::string file = qvktest::join(folder, std::string(120, 'f'));
  qvktest::writeFile(file, "12345");
  ASSERT_GT(file.size(), 260u);
  const Outcome r = Qvk({"size", d.path(), "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(ParsedOut(r)["FilesCount"], 1);
  EXPECT_EQ(ParsedOut(r)["LogicalTotalSize"], 5);
}

// The README: "natively the DOS hidden attribute that Samba keeps in user.DOSATTRIB is not read":
// only a name that begins with a dot is hidden there.
TEST(QvkHidden, NativelyTheDosAttributeIsNotRead) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the hidden attribute is the rule";
#else
  TempDir d;
  qvktest::writeFile(d / "marked", "x");
  if (setxattr((d / "marked").c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes";
  const Json entries = ParsedOut(Qvk({"list", d.path(), "--json"}));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["visible"], true);
#endif
}

// The README: "a file of 1,000 bytes answers 1,000, though it takes a block of 4,096"; the space
// on disk only for a sparse or compressed file (natively; Wine answers the length always).
TEST(QvkInfo, TheCompressedLengthOfAPlainFileIsItsLength) {
  TempDir d;
  qvktest::writeFile(d / "plain", std::string(1000, 'p'));
  const Json j = ParsedOut(Qvk({"info", d / "plain", "--json"}));
  EXPECT_EQ(j["CompressedFileLengthQVK"], 1000);
  EXPECT_EQ(j["IsCompressedFileQVK"], false);
}

// ---- ".." after a link ----------------------------------------------------------------------
// Natively "link/.." is the folder above the link's target, as cp and du take it; Windows
// removes ".." with the name before it, whatever that name is.
TEST(QvkDotDot, AfterALinkAsTheSystemResolvesIt) {
  TempDir d;
  qvktest::makeDir(qvktest::join(d / "real", "inner"));
  qvktest::writeFile(qvktest::join(d / "real", "marker"), "m");
  qvktest::makeDir(d / "sub");
  MakeLink(qvktest::join(d / "sub", "up"), "../real/inner");
  const RemovedFirst removedLink1{qvktest::join(d / "sub", "up")};
  qvktest::writeFile(d / "src", "copied");
  const std::string sep(1, qvktest::separator());
  const std::string through = qvktest::join(d / "sub", "up") + sep + ".." + sep;
  const Outcome r = Qvk({"copy", d / "src", through});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string expected =
      qvktest::onWindows() ? qvktest::join(d / "sub", "src") : qvktest::join(d / "real", "src");
  EXPECT_EQ(qvktest::readFile(expected), "copied");

  const Outcome size = Qvk({"size", "--json", qvktest::join(d / "sub", "up") + sep + ".."});
  ASSERT_EQ(size.exit, 0) << size.err;
  // real: marker and the copy; sub natively holds the link alone.
  EXPECT_EQ(ParsedOut(size)["FilesCount"], qvktest::onWindows() ? 1 : 2) << size.out;
}

// ---- Links in info --------------------------------------------------------------------------
// A link to a file: the lengths are the link's own entry, as Windows gives them, and qvk says
// so and what the link points to, instead of blaming the path.
TEST(QvkInfoLink, SaysTheFiguresAreTheLinksOwnEntry) {
  TempDir d;
  qvktest::writeFile(d / "target", std::string(5000, 'x'));
  MakeLink(d / "link", "target");
  const RemovedFirst removedLink2{d / "link"};
  const Outcome text = Qvk({"info", d / "link"});
  ASSERT_EQ(text.exit, 0) << text.err;
  if (qvktest::onWindows()) {
    // Wine shows a link on its drives as the file it points to: its figures are the file's.
    EXPECT_NE(text.out.find("LogicalFileDataLengthQVK     5000"), std::string::npos) << text.out;
    GTEST_SKIP() << "Wine shows a link to a file as its target, with the target's figures";
  }
  EXPECT_NE(text.out.find("link                         to a file: the lengths are the link's "
                          "own entry (0), as Windows gives them; CompressedFileLengthQVK is the "
                          "file's\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("8-bit path"), std::string::npos) << text.out;
  const Json j = ParsedOut(Qvk({"info", d / "link", "--json"}));
  EXPECT_EQ(j.value("link", std::string()), "file");
}

// docs/reference.md, "Links": what Windows shows (natively our Win32 layer keeps its rules) and
// what Wine 8.0 shows of its Linux drives, in a folder of a file of 4 bytes, a link to it, a link
// to a folder and a link to nothing, through list, info and size.
std::string Flat(const std::string& text) {  // runs of spaces and line ends as one space
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r';
    if (space && !out.empty() && out.back() == ' ') continue;
    out += space ? ' ' : c;
  }
  return out;
}

TEST(QvkLinks, AsTheReferenceSays) {
  std::string page = QVK_REFERENCE_MD;  // under Wine through the Z: drive
  if (qvktest::onWindows()) {
    std::replace(page.begin(), page.end(), '/', '\\');
    page = "Z:" + page;
  }
  const std::string reference = Flat(qvktest::readFile(page));
  ASSERT_FALSE(reference.empty()) << page;
  for (const char* sentence :
       {"A link to a file, or to nothing, is listed as a file of length 0.",
        "a link to a folder counts as one folder and is not entered",
        "a link to a file is shown as the file it points to (its facts answer 4, the list has it "
        "as a file of 4 bytes, a measurement counts its 4 bytes), and a link to nothing is left "
        "out of listings and measurements.",
        "A link to a folder is as on Windows: listed with `Directory(i)` `True` and length 0, and "
        "counted as one folder that is not entered."})
    EXPECT_NE(reference.find(Flat(sentence)), std::string::npos) << sentence;

  TempDir d, outside;
  qvktest::writeFile(d / "file", "abcd");
  qvktest::writeFile(qvktest::join(outside.path(), "inner"), "12345678");
  MakeLink(d / "tofile", "file");
  MakeLink(d / "tonothing", "nowhere");
#if defined(_WIN32)
  MakeLink(d / "todir", UnixPath(outside.path()));
#else
  MakeLink(d / "todir", outside.path());
#endif
  const RemovedFirst r1{d / "tofile"}, r2{d / "tonothing"}, r3{d / "todir"};
  const bool wine = qvktest::onWindows();
  std::map<std::string, std::pair<std::string, int>> listed;
  for (const Json& e : ParsedOut(Qvk({"list", d.path(), "--json"})))
    listed[e["name"]] = {e["kind"], e["size"].get<int>()};
  EXPECT_EQ(listed["todir"], std::make_pair(std::string("folder"), 0));
  EXPECT_EQ(listed["tofile"], std::make_pair(std::string("file"), wine ? 4 : 0));
  EXPECT_EQ(listed.count("tonothing"), wine ? 0u : 1u);
  const Json facts = ParsedOut(Qvk({"info", d / "tofile", "--json"}));
  EXPECT_EQ(facts["LogicalFileDataLengthQVK"], wine ? 4 : 0);
  const Json size = ParsedOut(Qvk({"size", d.path(), "--json"}));
  EXPECT_EQ(size["FolderCount"], 1);                  // the link to a folder, not entered
  EXPECT_EQ(size["FilesCount"], wine ? 2 : 3);        // the file, the links to files
  EXPECT_EQ(size["LogicalTotalSize"], wine ? 8 : 4);  // never the folder's 8 bytes
}

// ---- Messages -------------------------------------------------------------------------------
// Each says what a user can act on.
TEST(QvkMessages, TheReasonAUserCanActOn) {
  TempDir d;
  qvktest::writeFile(d / "z", "z");
  qvktest::writeFile(d / "short-pstring", std::string("\x03"
                                                      "ab",
                                                      3));
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
    std::string out = {};
  };
  const Case cases[] = {
      {{"size", "--each", d.path(), "--top", "0"},
       2,
       "qvk: bad usage: --top: 0 is not a whole number of 1 or more (see qvk size --help)\n"},
      {{"list", "--tree", d.path(), "--depth", "0"},
       2,
       "qvk: bad usage: --depth: 0 is not a whole number of 1 or more (see qvk list --help)\n"},
      {{"copy", "--block", "1k", d / "z", d / "z2"},
       2,
       "qvk: bad usage: --block: 1k is not a whole number of bytes from 1 to 268435456 (no "
       "suffix such as k or M is taken) (see qvk copy --help)\n"},
      {{"copy", "--block", "0", d / "z", d / "z2"},
       2,
       "qvk: bad usage: --block: 0 is not a whole number of bytes from 1 to 268435456 (no "
       "suffix such as k or M is taken) (see qvk copy --help)\n"},
      {{"dump", "--as", "word", d / "z"},
       2,
       "qvk: bad usage: --as: word not in {bytes,short,long,pstring} (see qvk dump --help)\n"},
      {{"bogus"}, 2, "qvk: bad usage: unknown command 'bogus' (see qvk --help)\n"},
      {{"bogus", d.path()}, 2, "qvk: bad usage: unknown command 'bogus' (see qvk --help)\n"},
      {{"dump", "--offset", "9007199254740993", d / "z"},
       2,
       "qvk: bad --offset '9007199254740993': past 9007199254740992 (2^53), the last position "
       "a stream can hold\n"},
      {{"dump", "--offset", "-1", d / "z"},
       2,
       "qvk: bad --offset '-1': not a byte count of 0 or more\n"},
      {{"copy", d / "z", ""},
       2,
       "qvk: bad usage: an empty path names no file or folder (use . for the current folder)\n"},
      {{"size", ""},
       2,
       "qvk: bad usage: an empty path names no file or folder (use . for the current folder)\n"},
      {{"list", "--bogus"}, 2, "qvk: bad usage: unknown option '--bogus' (see qvk list --help)\n"},
      {{"--bogus"}, 2, "qvk: bad usage: unknown option '--bogus' (see qvk --help)\n"},
      {{"dump", "--as", "pstring", d / "short-pstring"},
       0,
       "",
       "00000000  3 bytes left: the length byte says 3 bytes follow, but 2 do\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome r = Qvk(c.args);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// Under Wine the plug-in's walk names folders in the ANSI code page (Windows-1252 here): a name
// it cannot hold is that, not an unreadable folder.
TEST(QvkMessages, ANameOutsideTheCodePageIsSaidSo) {
  if (!qvktest::onWindows()) GTEST_SKIP() << "natively the walk takes every name as it is";
  TempDir d;
  const std::string greek = d / "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1";
  qvktest::makeDir(greek);
  const Outcome r = Qvk({"size", greek});
  if (r.exit == 0) GTEST_SKIP() << "this system's code page holds the name";
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err.find("could not read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("code page"), std::string::npos) << r.err;
}

// size --each measures a folder whose name the ANSI code page cannot hold as size measures it
// within its parent (the walk reaches it by its short name): the same figures, complete.
TEST(QvkMessages, SizeEachMeasuresANameOutsideTheCodePageAsSizeDoes) {
  if (!qvktest::onWindows()) GTEST_SKIP() << "natively the walk takes every name as it is";
  const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  if (qvktest::holdsInSystemCodePage(japan)) GTEST_SKIP() << "this code page holds the name";
  TempDir d;
  qvktest::makeDir(d / japan);
  qvktest::makeDir(d / "plain");
  qvktest::writeFile(qvktest::join(d / japan, "f"), "12345");
  qvktest::writeFile(qvktest::join(d / "plain", "g"), "1");
  const Json whole = ParsedOut(Qvk({"size", d.path(), "--json"}));
  const Outcome each = Qvk({"size", d.path(), "--each", "--json"});
  EXPECT_EQ(each.exit, 0) << each.err;
  const Json rows = ParsedOut(each);
  int64_t bytes = 0;
  for (const Json& row : rows) {
    EXPECT_EQ(row["complete"], true) << row;
    bytes += row["size"].get<int64_t>();
  }
  EXPECT_EQ(bytes, whole["LogicalTotalSize"].get<int64_t>());
  EXPECT_EQ(whole["LogicalTotalSize"], 6);
}

// The file facts name a file by its 8-bit path as well: under Wine a name the ANSI code page
// cannot hold is an error that names the code page, not lengths of 0 (and no JSON).
TEST(QvkMessages, InfoOfANameOutsideTheCodePageIsAnError) {
  if (!qvktest::onWindows()) GTEST_SKIP() << "natively the file facts take every name as it is";
  const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // 한국어
  if (qvktest::holdsInSystemCodePage(korean)) GTEST_SKIP() << "this code page holds the name";
  TempDir d;
  qvktest::writeFile(d / korean, "twelve bytes");
  for (const char* json : {"", "--json"}) {
    std::vector<std::string> args{"info", d / korean};
    if (*json) args.push_back(json);
    ExpectFailsWith(args, "qvk: cannot examine '" + (d / korean) +
                              "': the plug-in's file facts name a file in the ANSI code page (" +
                              std::to_string(qvktest::systemCodePage()) +
                              "), which cannot hold this path's characters");
  }
}

// ---- The help -------------------------------------------------------------------------------
// One place says which figures depend on the system and why, list's own rules are its own.
TEST(QvkHelp, SaysWhichFiguresDependOnTheSystem) {
  const Outcome r = Qvk({"--help"});
  ASSERT_EQ(r.exit, 0);
  for (const char* words :
       {"Figures that depend on the system", "Under Wine", "links to files", "dangling links",
        "compressed length", "created", "POSIX ACL and extended attributes", "refuses the replace"})
    EXPECT_NE(r.out.find(words), std::string::npos) << words << "\n" << r.out;
  const Outcome list = Qvk({"list", "--help"});
  EXPECT_EQ(list.out.find("the walk stops at the first folder"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("--tree"), std::string::npos);
}

}  // namespace
