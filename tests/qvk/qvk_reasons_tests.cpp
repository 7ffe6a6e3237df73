// End-to-end tests of qvk: reasons and names. A failure gives the system's own reason (strerror
// natively, FormatMessage on Windows), a folder that cannot be measured says which and why,
// text output quotes names as ls does, and a path that begins with "/" is a path on Windows too.
//
// Sections: the system's reasons; a folder that cannot be measured; names in text and JSON;
// arguments.
#include <algorithm>
#include <map>

#include "tests/qvk/run_qvk.h"

namespace {

using namespace qvkrun;

// ---- The system's reasons -------------------------------------------------------------------
TEST(QvkReasons, TheSystemsReasonNotAGenericOne) {
  TempDir d;
  qvktest::writeFile(d / "file", "hello");
  const std::string missing = d / "missing", file = d / "file";
  const std::string tooLong = d / std::string(300, 'n');
  const std::string notFound = Reason("No such file or directory", "File not found");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"size", missing}, "qvk: cannot measure '" + missing + "': " + notFound},
      {{"list", missing}, "qvk: cannot list '" + missing + "': " + notFound},
      {{"info", missing}, "qvk: cannot examine '" + missing + "': " + notFound},
      {{"dump", missing}, "qvk: cannot dump '" + missing + "': " + notFound},
      {{"copy", missing, d / "x"}, "qvk: cannot copy '" + missing + "': " + notFound},
      {{"copy", file, qvktest::join(file, "x")},
       "qvk: cannot copy to '" + qvktest::join(file, "x") +
           "': " + Reason("Not a directory", "the folder it would be in is not a folder")},
      {{"copy", file, tooLong},
       "qvk: cannot copy to '" + tooLong + "': " +
           Reason("File name too long",
                  "the path is too long for the Windows limit of 260 characters (MAX_PATH)")},
      // The quoting of a name in an error line, as cp quotes it.
      {{"info", d / "x\ny"},
       "qvk: cannot examine '" + d.path() + qvktest::separator() +
           "x'$'\\n''y': " + Reason("No such file or directory", "Invalid name")},
  };
  for (const Case& c : cases) ExpectFailsWith(c.args, c.err);
  EXPECT_FALSE(qvktest::exists(d / "x"));
}

// A write that fails part way gives the system's reason: natively a file size limit makes the
// write fail with EFBIG (the stream itself reports no failure; qvk writes the block again to
// find out why).
TEST(QvkReasons, AWriteThatFailsSaysWhy) {
  if (qvktest::onWindows()) GTEST_SKIP() << "Windows has no file size limit for a process";
  TempDir d;
  qvktest::writeFile(d / "src", std::string(10000, 's'));
  Options o;
  o.fileSizeLimit = 4096;
  const Outcome r = QvkWith({"copy", "--block", "1000", d / "src", d / "dst"}, o);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err,
            "qvk: cannot copy to '" + (d / "dst") +
                "': writing stopped at byte 4000: File too large; the partial copy was removed\n");
  EXPECT_FALSE(qvktest::exists(d / "dst"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// ---- A folder that cannot be measured -------------------------------------------------------
// Makes `folder` and those above it: below Wine by the Linux shell, as Windows makes no folder
// past 248 characters.
void MakeDeepFolder(const TempDir& d, const std::string& folder) {
#if defined(_WIN32)  // a path so long is made below Wine
  std::string below = folder.substr(d.path().size());
  std::replace(below.begin(), below.end(), '\\', '/');
  RunLinux("mkdir -p '" + UnixPath(d.path()) + below + "'");
#else
  (void)d;
  qvktest::makeDir(folder);
#endif
}

// The walk searches each folder by its path and a pattern, within the Windows limit of 260
// characters: a folder past it cannot be measured, and the message names the limit and, for a
// folder below the one given, which folder it is (natively: Windows has 8.3 names to reach it).
TEST(QvkSizeFailure, SaysWhichFolderAndWhy) {
  TempDir d;
  std::string deep = d / "top";
  while (deep.size() < 220) deep = qvktest::join(deep, std::string(20, 'd'));
  deep = qvktest::join(deep, std::string(270 - deep.size() - 1, 'f'));
  const std::string first = deep;  // the first folder whose path passes the limit
  deep = qvktest::join(deep, std::string(20, 'e'));
  MakeDeepFolder(d, deep);
  const std::string limit =
      "the path is too long for the Windows limit of 260 characters (MAX_PATH)";
  const Outcome top = Qvk({"size", d / "top"});
  if (qvktest::onWindows()) {  // the walk enters each folder by its 8.3 name, which Wine gives
    EXPECT_EQ(top.exit, 0) << top.err;
  } else {
    EXPECT_EQ(top.exit, 1);
    EXPECT_EQ(top.out, "");
    EXPECT_EQ(top.err, "qvk: cannot measure '" + (d / "top") +
                           "': a folder in it could not be read: '" + first + "': " + limit + "\n");
  }
  const Outcome itself = Qvk({"size", deep});
  EXPECT_EQ(itself.exit, 1);
  EXPECT_EQ(itself.err, "qvk: cannot measure '" + deep + "': " + limit + "\n");
}

// The walk searches a folder with its path and "\\*.*": one of 256 characters is within the
// limit of 260, one of 257 is past it. Only past it is the length the reason a walk failed; a
// folder within it that could not be read says so.
TEST(QvkSizeFailure, TheLengthIsTheReasonOnlyPastTheLimit) {
  TempDir d;
  const std::string limit =
      "the path is too long for the Windows limit of 260 characters (MAX_PATH)";
  for (const size_t length : {size_t(255), size_t(256), size_t(257)}) {
    SCOPED_TRACE(length);
    std::string folder = d / "top";
    while (folder.size() + 27 < length) folder = qvktest::join(folder, std::string(20, 'd'));
    const std::string name = "e" + std::to_string(length);
    folder = qvktest::join(folder, name + std::string(length - folder.size() - 1 - 4, 'e'));
    ASSERT_EQ(folder.size(), length);
    MakeDeepFolder(d, folder);
    const std::string unread = "qvk: cannot measure '" + folder + "': ";
    const Outcome plain = Qvk({"size", folder});
    const Outcome failed = Qvk({"size", folder}, {{"QVK_TEST_FAIL", "FindFirstFileA@" + name}});
    EXPECT_EQ(failed.exit, 1);
    if (length > 256) {
      EXPECT_EQ(plain.err, unread + limit + "\n");
      EXPECT_EQ(failed.err, unread + limit + "\n");
      continue;
    }
    EXPECT_EQ(plain.exit, 0) << plain.err;
    EXPECT_EQ(failed.err, unread + "the walk stopped at a folder it could not read\n");
  }
}

// ---- Names in text and JSON -----------------------------------------------------------------
// Text output quotes a name that holds shell or terminal characters the way ls does, escapes
// included, so that no listing can drive the terminal; JSON gives each name exactly. Windows
// allows no control characters in names, but a C1 code such as CSI (U+009B).
TEST(QvkNames, TextQuotesAsLsDoesAndJsonIsExact) {
  TempDir d;
  std::map<std::string, std::string> quoted = {
      {"plain.txt", "plain.txt"},
      {"a b", "'a b'"},
      {"it's", "\"it's\""},
      {"\xC2\x9B"
       "31mcsi",
       "''$'\\302\\233''31mcsi'"},
  };
  if (!qvktest::onWindows()) {
    quoted["new\nline"] = "'new'$'\\n''line'";
    quoted["\x1B[31mred"] = "''$'\\033''[31mred'";
  }
  for (const auto& [name, shown] : quoted) qvktest::writeFile(d / name, "x");
  const Outcome text = Qvk({"list", d.path()});
  ASSERT_EQ(text.exit, 0) << text.err;
  for (const auto& [name, shown] : quoted)
    EXPECT_NE(text.out.find("  " + shown + "\n"), std::string::npos) << shown << "\n" << text.out;
  EXPECT_EQ(text.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(text.out.find("\xC2\x9B"), std::string::npos);

  std::set<std::string> names, expected;
  for (const Json& e : ParsedOut(Qvk({"list", d.path(), "--json"})))
    names.insert(e["name"].get<std::string>());
  for (const auto& [name, shown] : quoted) expected.insert(name);
  EXPECT_EQ(names, expected);

  const Outcome size = Qvk({"size", d / "a b"});
  EXPECT_EQ(size.err, "qvk: cannot measure '" + (d / "a b") + "': not a folder\n");
}

// What a shell reads in a name decides its quotes: in single quotes whenever `$` is in it,
// even with a `'` (which then reads '\''); `#` and `~` only where they begin a word.
TEST(QvkNames, QuotedWhereAShellWouldReadThem) {
  TempDir d;
  const std::map<std::string, std::string> quoted = {
      {"it's $x", "'it'\\''s $x'"}, {"a#b", "a#b"}, {"#a", "'#a'"}, {"a~b", "a~b"}, {"~a", "'~a'"},
  };
  for (const auto& [name, shown] : quoted) qvktest::writeFile(d / name, "x");
  const Outcome text = Qvk({"list", d.path()});
  ASSERT_EQ(text.exit, 0) << text.err;
  for (const auto& [name, shown] : quoted)
    EXPECT_NE(text.out.find("  " + shown + "\n"), std::string::npos) << shown << "\n" << text.out;
}

// ---- Arguments ------------------------------------------------------------------------------
// A path that begins with "/" is a path, not a Windows-style option.
TEST(QvkArguments, APathBeginningWithASlashIsAPath) {
  const Outcome r = Qvk({"size", "/qvk-no-such-folder"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err.rfind("qvk: cannot measure '", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("qvk-no-such-folder': "), std::string::npos) << r.err;
}

}  // namespace
