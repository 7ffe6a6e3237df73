// End-to-end tests of qvk: the built program is run on fixture folders, as a person or a
// script would run it, and its output, JSON, exit codes and error lines are checked.
//
// Sections: the fixture tree; size; cancelling; list; info; copy; dump; bad input; classes,
// help and the demo.
#include <algorithm>
#include <map>

#include "tests/qvk/run_qvk.h"

namespace {

using namespace qvkrun;

// ---- The fixture tree ---------------------------------------------------------------------
//   a.txt 10, b.bin 1000, .hidden.txt 5 (hidden)
//   sub/c.txt 20, sub/deeper/d.txt 30
//   .secret/ (hidden folder): e.txt 40 (visible), .f 50 (hidden)
void Hide(const std::string& path) { qvktest::setHiddenAttribute(path); }

// Fills d with the tree sketched above. Each file gets its own length, so a wrong total points to
// the entry that was missed or counted twice: being 40 short means e.txt. Each hidden entry both
// begins with a dot and gets the hidden attribute, so it is hidden under either convention.
void MakeTree(const TempDir& d) {
  qvktest::writeFile(d / "a.txt", std::string(10, 'a'));
  qvktest::writeFile(d / "b.bin", std::string(1000, 'b'));
  qvktest::writeFile(d / ".hidden.txt", std::string(5, 'h'));
  Hide(d / ".hidden.txt");
  // No call makes sub by itself: it comes with sub/deeper, which is why this step stands before
  // c.txt is written.
  qvktest::makeDir(qvktest::join(d / "sub", "deeper"));
  qvktest::writeFile(qvktest::join(d / "sub", "c.txt"), std::string(20, 'c'));
  qvktest::writeFile(qvktest::join(qvktest::join(d / "sub", "deeper"), "d.txt"),
                     std::string(30, 'd'));
  qvktest::makeDir(d / ".secret");
  Hide(d / ".secret");
  qvktest::writeFile(qvktest::join(d / ".secret", "e.txt"), std::string(40, 'e'));
  qvktest::writeFile(qvktest::join(d / ".secret", ".f"), std::string(50, 'f'));
  Hide(qvktest::join(d / ".secret", ".f"));
}

// The full set of keys in the JSON of size, 30 in all: 18 sizes, 9 counts, the folder, and two
// booleans. QvkSize compares the names, ExpectCancelled only their number, and QvkClasses expects
// the same 30 as a literal, so a new property has to be added here and counted there.
const char* const kDirectorySizeProperties[] = {"PhysicalDataForkSize",
                                                "LogicalDataForkSize",
                                                "PhysicalResourceForkSize",
                                                "LogicalResourceForkSize",
                                                "PhysicalTotalSize",
                                                "LogicalTotalSize",
                                                "HiddenPhysicalDataForkSize",
                                                "HiddenLogicalDataForkSize",
                                                "HiddenPhysicalResourceForkSize",
                                                "HiddenLogicalResourceForkSize",
                                                "HiddenPhysicalTotalSize",
                                                "HiddenLogicalTotalSize",
                                                "VisiblePhysicalDataForkSize",
                                                "VisibleLogicalDataForkSize",
                                                "VisiblePhysicalResourceForkSize",
                                                "VisibleLogicalResourceForkSize",
                                                "VisiblePhysicalTotalSize",
                                                "VisibleLogicalTotalSize",
                                                "Directory",
                                                "FolderCount",
                                                "ItemCount",
                                                "FilesCount",
                                                "Cancel",
                                                "HiddenFolderCount",
                                                "HiddenItemCount",
                                                "HiddenFilesCount",
                                                "VisibleFolderCount",
                                                "VisibleItemCount",
                                                "VisibleFilesCount",
                                                "IgnoreHiddenFolderContent"};

// ---- size -----------------------------------------------------------------------------------
struct SizeCase {
  // Appended after "size", the folder and "--json"; empty means a full recursive walk.
  std::vector<std::string> flags;
  // files and folders count hidden and visible entries together; the hidden pair is the part of
  // them that is hidden.
  int files, folders, hiddenFiles, hiddenFolders;
  // hiddenBytes covers the files that are hidden themselves. A visible file inside a hidden folder
  // counts as visible.
  int64_t bytes, hiddenBytes;
};

TEST(QvkSize, JsonHasEveryPropertyAndTheRightFigures) {
  TempDir d;
  MakeTree(d);
  // The full walk adds 10 + 1000 + 5 + 20 + 30 + 40 + 50 = 1155 bytes, of which .hidden.txt and .f
  // make 55 hidden. With --flat only the top level counts: 1015 bytes, with sub and .secret as the
  // two folders. Skipping hidden folders drops the 90 bytes in .secret, giving 1065, yet .secret
  // itself is still one of the 3 folders. With both flags the flat figures stand, since a flat
  // walk enters no folder anyway.
  const SizeCase cases[] = {
      {{}, 7, 3, 2, 1, 1155, 55},
      {{"--flat"}, 3, 2, 1, 1, 1015, 5},
      {{"--skip-hidden-folders"}, 5, 3, 1, 1, 1065, 5},
      {{"--flat", "--skip-hidden-folders"}, 3, 2, 1, 1, 1015, 5},
  };
  for (const SizeCase& c : cases) {
    std::vector<std::string> args{"size", d.path(), "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome r = Qvk(args);
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    // Fatal, because without a successful run there is no JSON for the checks below to parse.
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json j = ParsedOut(r);
    // Comparing sets catches a property that was added as well as one that went missing.
    EXPECT_EQ(Keys(j), std::set<std::string>(std::begin(kDirectorySizeProperties),
                                             std::end(kDirectorySizeProperties)));
    EXPECT_EQ(j["FilesCount"], c.files);
    EXPECT_EQ(j["FolderCount"], c.folders);
    EXPECT_EQ(j["ItemCount"], c.files + c.folders);
    EXPECT_EQ(j["HiddenFilesCount"], c.hiddenFiles);
    EXPECT_EQ(j["HiddenFolderCount"], c.hiddenFolders);
    EXPECT_EQ(j["LogicalTotalSize"], c.bytes);
    // Physical and logical totals are expected to be equal: no rounding up to disk blocks is
    // allowed for.
    EXPECT_EQ(j["PhysicalTotalSize"], c.bytes);
    EXPECT_EQ(j["HiddenLogicalTotalSize"], c.hiddenBytes);
    // For the full walk this is 1155 - 55 = 1100, which includes the 40 bytes of e.txt although
    // its folder is hidden.
    EXPECT_EQ(j["VisibleLogicalTotalSize"], c.bytes - c.hiddenBytes);
    EXPECT_EQ(j["LogicalResourceForkSize"], 0);
    EXPECT_EQ(j["Cancel"], false);
    // The property must echo the flag: the count is 1 when the flag is among the case's flags and
    // 0 when it is not.
    EXPECT_EQ(j["IgnoreHiddenFolderContent"],
              std::count(c.flags.begin(), c.flags.end(), "--skip-hidden-folders") == 1);
    EXPECT_EQ(j["Directory"], d.path());
  }
}

TEST(QvkSize, HumanOutputShowsVisibleHiddenAndTotalPastFourGiB) {
  TempDir d;
  MakeTree(d);
  // The cast makes the shift 64 bits wide; 5 << 30 does not fit in an int. The size is 5368709123,
  // which cut to 32 bits would read as 1073741827, so a narrowed figure shows up at once.
  qvktest::makeSparseFile(d / "big.bin", (uint64_t(5) << 30) + 3);
  const Outcome r = Qvk({"size", d.path()});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress drawing when stderr is not a terminal
  EXPECT_NE(r.out.find("folder    " + d.path() + "\n"), std::string::npos) << r.out;
  // The three rows must add up: the total is 5368709123 + 1155 = 5368710278, and taking off the 55
  // hidden bytes leaves 5368710223 visible. Big.bin raises the files from 7 to 8 and leaves the
  // folders at 3.
  EXPECT_NE(r.out.find("visible            6          2       5368710223  5.0 GiB\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("hidden             2          1               55  55 B\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("total              8          3       5368710278  5.0 GiB\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("cancelled"), std::string::npos);
}

TEST(QvkSize, FolderThatCannotBeReadIsOneErrorLine) {
  TempDir d;
  MakeTree(d);
  // The failure is set on the folder two levels down, so the walk has already begun when it
  // strikes.
  const Outcome r = Qvk({"size", d.path()}, {{"QVK_TEST_FAIL", "FindFirstFileA@deeper"}});
  EXPECT_EQ(r.exit, 1);
  // A walk that fails prints no figures at all, unlike a cancelled one, which prints what it has
  // so far.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qvk: cannot measure '" + d.path() +
                       "': the walk stopped at a folder it could not read\n");
}

// ---- Cancelling -----------------------------------------------------------------------------
void MakeWideTree(const TempDir& d, int folders) {
  // One file of 4 bytes per folder, so a complete walk counts exactly as many files as there are
  // folders. ExpectCancelled relies on this to tell a partial walk from a whole one.
  for (int i = 0; i < folders; ++i) {
    const std::string sub = d / qvktest::numbered("f", i);
    qvktest::makeDir(sub);
    qvktest::writeFile(qvktest::join(sub, "x"), "1234");
  }
}

// Checks a cancelled "size --json" run over a tree from MakeWideTree; folders must be the number
// that tree was built with, or the test for partial figures means nothing.
void ExpectCancelled(const Outcome& r, int folders) {
  // 130 is the shell convention for a program ended by SIGINT: 128 plus signal number 2.
  EXPECT_EQ(r.exit, 130) << r.err;
  EXPECT_NE(r.err.find("was cancelled"), std::string::npos) << r.err;
  const Json j = ParsedOut(r);
  EXPECT_EQ(j["Cancel"], true);
  EXPECT_LT(j["FilesCount"].get<int>(), folders);  // partial
  // The paired figures must still agree when the walk stops part way, so neither may be updated
  // without the other.
  EXPECT_EQ(j["PhysicalDataForkSize"], j["LogicalDataForkSize"]);
  // Cancelling changes the values but must not drop any key.
  EXPECT_EQ(Keys(j).size(), std::size(kDirectorySizeProperties));
}

TEST(QvkCancel, InterruptAtAYieldStopsTheWalkWithPartialFigures) {
  TempDir d;
  MakeWideTree(d, 12);
  // The hook cancels at a set point instead of after a delay, so the outcome does not depend on
  // how fast the machine is.
  ExpectCancelled(Qvk({"size", d.path(), "--json"}, {{"QVK_TEST_CANCEL_AFTER_YIELDS", "3"}}), 12);
  const Outcome human = Qvk({"size", d.path()}, {{"QVK_TEST_CANCEL_AFTER_YIELDS", "3"}});
  EXPECT_EQ(human.exit, 130);
  EXPECT_NE(human.out.find("status    cancelled: the figures are partial\n"), std::string::npos)
      << human.out;
}

TEST(QvkCancel, RealSigintDuringTheWalk) {
#if defined(_WIN32)
  GTEST_SKIP() << "a real SIGINT is sent natively; under Wine the interrupt hook stands in";
#else
  // The program's error output goes to a folder of its own. In d it would be one more file for the
  // walk to count.
  TempDir d, logs;
  MakeWideTree(d, 12);
  // The callback can run many times while the program does; this keeps the signal to a single one.
  bool sent = false;
  const auto started = std::chrono::steady_clock::now();
  Options hold;
  // Makes the program stop and wait in mid-walk, so that the signal cannot come before the walk or
  // after its end.
  hold.env = {{"QVK_TEST_HOLD_AT_YIELD", "3"}};
  const Outcome r = Start({"size", d.path(), "--json"}, hold, logs, [&](int pid) {
    // The line in the error log is the sign that the program has reached its hold. Once the signal
    // is sent, sent short-circuits the test and the log is not read again.
    if (!sent &&
        qvktest::readFile(logs / "qvk.err").find("holding at yield") != std::string::npos) {
      kill(pid, SIGINT);
      sent = true;
    }
    // Bounds the wait: the callback answers true for the first 60 seconds and false after that.
    return std::chrono::steady_clock::now() - started < std::chrono::seconds(60);
  });
  // Tells a run that never announced its hold, and so got no signal, from one that got the signal
  // and mishandled it.
  EXPECT_TRUE(sent);
  ExpectCancelled(r, 12);
#endif
}

// Ctrl-C during list --tree or dump (QVK_TEST_INTERRUPT_AT_STEP raises it before the Nth entry
// shown or value read, standing in for it under Wine): the rows so far stay, the error line
// says they are cut short, no JSON is printed and the exit code is 130.
TEST(QvkCancel, AnInterruptedListingOrDumpIsSaidToBeCutShort) {
  TempDir d;
  MakeWideTree(d, 12);
  // Large enough that both dumps below end by their count and not by the end of the file: 4096
  // bytes, and 1000 longs of 4 bytes each. The file is also one more entry in the listings.
  qvktest::writeFile(d / "data", std::string(64 * 1024, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string listed =
      "qvk: stopped listing '" + d.path() + "': interrupted; what is shown is cut short\n";
  const std::string dumped =
      "qvk: stopped dumping '" + (d / "data") + "': interrupted; what is shown is cut short\n";
  // Each uninterrupted run has well over five steps: the tree holds 12 folders, 12 files and data,
  // and the plain listing shows 13 entries for each of its two arguments. A case that takes JSON
  // must keep "--json" as its last argument, since the loop looks for it there.
  const Case cases[] = {
      {{"list", d.path(), "--tree"}, listed},
      {{"list", d.path(), "--tree", "--json"}, listed},
      {{"list", d.path(), d.path(), "--json"}, listed},
      {{"dump", d / "data", "--count", "4096"}, dumped},
      {{"dump", d / "data", "--as", "long", "--count", "1000"}, dumped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The same command without the interrupt gives the full output that the cut one is compared
    // with, and shows that the arguments are valid by themselves.
    const Outcome whole = Qvk(c.args);
    ASSERT_EQ(whole.exit, 0) << whole.err;
    const Outcome r = Qvk(c.args, {{"QVK_TEST_INTERRUPT_AT_STEP", "5"}});
    EXPECT_EQ(r.exit, 130);
    EXPECT_EQ(r.err, c.err);
    const bool json = c.args.back() == "--json";
    if (json) {
      // Half a JSON document could not be parsed, so nothing is printed in its place.
      EXPECT_EQ(r.out, "");
    } else {
      // Shorter than the whole and equal to its beginning: the rows already shown are kept
      // unchanged, and no notice is mixed into standard output.
      EXPECT_LT(r.out.size(), whole.out.size());
      EXPECT_EQ(whole.out.compare(0, r.out.size(), r.out), 0) << r.out;
    }
  }
}

// ---- list -----------------------------------------------------------------------------------
const std::string kOutsideLatin1 = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1-\xE6\x97\xA5.txt";

// A folder named in kanji whose last character ends in the byte 0x5C of a backslash under the
// system code page (表 under 932, 乗 under 936, 許 under 950): qvk measures the folder itself,
// not its parent's entries that begin with its name, and lists it. The measure takes 8-bit
// paths: it needs a code page that holds the name.
TEST(QvkSize, AFolderNamedInKanjiIsMeasuredAndListed) {
  const std::string name = qvktest::trailByteName();
  // Asked before the tree is built, as the size command could not be given this folder on such a
  // system.
  if (!qvktest::holdsInSystemCodePage(name))
    GTEST_SKIP() << "the system code page cannot hold " << name << ": no 8-bit path names it";
  TempDir d;
  // Returns the path of the kanji folder inside d, which is the one measured and listed below.
  const std::string folder = qvktest::makeTrailByteTree(d.path());
  struct Case {
    // The flat case sees only a.txt, 5 bytes, and the folder sub. The full walk adds the one file
    // in sub, 7 bytes, for 12 in all; the folder count stays at 1.
    std::vector<std::string> flags;
    int files, folders, bytes;
  } cases[] = {{{"--flat"}, 1, 1, 5}, {{}, 2, 1, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args{"size", folder, "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome r = Qvk(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    const Json j = ParsedOut(r);
    EXPECT_EQ(j["FilesCount"], c.files);
    EXPECT_EQ(j["FolderCount"], c.folders);
    EXPECT_EQ(j["LogicalTotalSize"], c.bytes);
    // The path must come back byte for byte, with its trailing 0x5C neither stripped nor taken for
    // a separator.
    EXPECT_EQ(j["Directory"], folder);
  }
  const Outcome r = Qvk({"list", folder, "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // A set, so the order in which the folder is read does not matter.
  std::set<std::string> names;
  for (const Json& e : ParsedOut(r)) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub"}));
}

TEST(QvkList, JsonEntriesWithKindVisibilitySizeAndDates) {
  TempDir d;
  MakeTree(d);
  qvktest::makeSparseFile(d / "big.bin", (uint64_t(5) << 30) + 3);
  qvktest::writeFile(d / kOutsideLatin1, "xyz");
  // Gives a.txt a fixed time, so that its date can be compared as text below.
  qvktest::setModificationTime(d / "a.txt", 1700000000);  // 2023-11-14T22:13:20Z
  const Outcome r = Qvk({"list", d.path(), "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Json j = ParsedOut(r);
  ASSERT_TRUE(j.is_array());
  // Entries are looked up by name, which leaves their order in the output free.
  std::map<std::string, Json> byName;
  for (const Json& e : j) {
    EXPECT_EQ(Keys(e),
              (std::set<std::string>{"name", "kind", "visible", "size", "created", "modified"}));
    byName[e["name"].get<std::string>()] = e;
  }
  // Five entries from the top of the tree plus the two files added here. The contents of sub and
  // .secret must not appear, and neither may \".\" or \"..\".
  EXPECT_EQ(byName.size(), 7u);
  struct Expect {
    std::string name, kind;
    bool visible;
    int64_t size;
  };
  // Folders are listed with size 0 and not with the total of their contents: sub holds 50 bytes
  // and .secret 90.
  const Expect expected[] = {
      {"a.txt", "file", true, 10},       {"b.bin", "file", true, 1000},
      {".hidden.txt", "file", false, 5}, {"sub", "folder", true, 0},
      {".secret", "folder", false, 0},   {"big.bin", "file", true, (int64_t(5) << 30) + 3},
      {kOutsideLatin1, "file", true, 3},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    // Fatal, because operator[] on the map would quietly insert an empty entry for a missing name.
    ASSERT_EQ(byName.count(e.name), 1u);
    const Json& entry = byName[e.name];
    EXPECT_EQ(entry["kind"], e.kind);
    EXPECT_EQ(entry["visible"], e.visible);
    EXPECT_EQ(entry["size"], e.size);
    // Only the type is checked, since the test sets the modification time and not the creation
    // time.
    EXPECT_TRUE(entry["created"].is_string());
  }
  EXPECT_EQ(byName["a.txt"]["modified"], "2023-11-14T22:13:20Z");
}

TEST(QvkList, HumanTableAndAnUnreadableFolder) {
  TempDir d;
  MakeTree(d);
  qvktest::setModificationTime(d / "a.txt", 1700000000);
  const Outcome r = Qvk({"list", d.path()});
  ASSERT_EQ(r.exit, 0) << r.err;
  // rfind with position 0 can match only at the start, so this says that the output begins with
  // the header.
  EXPECT_EQ(r.out.rfind("kind    vis", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("file    yes                10  10 B        "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2023-11-14T22:13:20Z  a.txt\n"), std::string::npos) << r.out;

  // Both the wide and the 8-bit search call are made to fail on sub, so the listing fails
  // whichever of them it uses.
  const Outcome locked =
      Qvk({"list", d / "sub"}, {{"QVK_TEST_FAIL", "FindFirstFileW@sub,FindFirstFileA@sub"}});
  EXPECT_EQ(locked.exit, 1);
  EXPECT_EQ(locked.out, "");
  EXPECT_EQ(locked.err, "qvk: cannot list '" + (d / "sub") + "': the folder could not be read\n");
}

// ---- info -----------------------------------------------------------------------------------
TEST(QvkInfo, EveryFileFactPastFourGiB) {
  TempDir d;
  // 5368709123 bytes, beyond what 32 bits can hold.
  const uint64_t size = (uint64_t(5) << 30) + 3;
  qvktest::makeSparseFile(d / "big.bin", size);
  const Outcome r = Qvk({"info", d / "big.bin", "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const Json j = ParsedOut(r);
  EXPECT_EQ(j["path"], d / "big.bin");
  // Data and total lengths are the same here because the resource fork, checked next, is empty.
  for (const char* m : {"PhysicalFileDataLengthQVK", "LogicalFileDataLengthQVK",
                        "PhysicalFileTotalLengthQVK", "LogicalFileTotalLengthQVK"})
    EXPECT_EQ(j[m], size) << m;
  EXPECT_EQ(j["PhysicalFileResLengthQVK"], 0);
  EXPECT_EQ(j["LogicalFileResLengthQVK"], 0);
  // The value is left open: how much room a sparse file takes up depends on the file system.
  EXPECT_TRUE(j["CompressedFileLengthQVK"].is_number());
  EXPECT_EQ(j["IsCompressedFileQVK"], false);
  EXPECT_EQ(j["IsEncryptedFileQVK"], false);
  // The path, four data and total lengths, two resource lengths, the compressed length and two
  // booleans. The count catches a key that was added without a check.
  EXPECT_EQ(Keys(j).size(), 10u);

  const Outcome human = Qvk({"info", d / "big.bin"});
  ASSERT_EQ(human.exit, 0) << human.err;
  EXPECT_NE(human.out.find("LogicalFileDataLengthQVK     5368709123  (5.0 GiB)\n"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("IsEncryptedFileQVK           no\n"), std::string::npos);
}

// A human size moves to the next unit exactly at 1024 of the one below: a boundary table.
TEST(QvkInfo, HumanSizesChangeUnitAtEach1024) {
  TempDir d;
  // Pairs on either side of a limit: 1023 is still bytes while 1024 is 1.0 KiB. The halves test
  // the decimal: 1536 / 1024 = 1.5, and 1572864 bytes are 1.5 MiB.
  const struct {
    uint64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {uint64_t(1) << 20, "1.0 MiB"},
      {(uint64_t(1) << 20) + (uint64_t(1) << 19), "1.5 MiB"},
      {uint64_t(1) << 30, "1.0 GiB"},
      {uint64_t(1) << 40, "1.0 TiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string file = d / ("f" + std::to_string(c.bytes));
    // Sparse, so that even the 1 TiB case needs no data written.
    qvktest::makeSparseFile(file, c.bytes);
    const Outcome r = Qvk({"info", file});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The exact count and the rounded size are checked in one line, so a right size beside a wrong
    // count fails too.
    const std::string line =
        "LogicalFileDataLengthQVK     " + std::to_string(c.bytes) + "  (" + c.shown + ")\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  }
}

// ---- copy -----------------------------------------------------------------------------------
std::string Pattern(size_t n) {
  // n bytes that show up misplaced blocks. i * 131 alone repeats every 256 bytes, which would make
  // all blocks of 4096 alike; i / 251 shifts the pattern by one every 251 bytes. Byte 0 is 0,
  // while byte 4096 is 0 + 16 = 16, so a block written twice or out of order changes the contents.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xFF);
  return s;
}

// Names of the entries directly in folder, as UTF-8 and in no particular order. The copy tests use
// the count to show that no temporary file was left behind.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  // The path is built from a u8string because a plain char string would be read in the system code
  // page on Windows.
  for (const auto& e : std::filesystem::directory_iterator(
           std::filesystem::path(std::u8string(folder.begin(), folder.end()))))
    names.push_back(reinterpret_cast<const char*>(e.path().filename().u8string().c_str()));
  return names;
}

TEST(QvkCopy, CopiesEveryByteWhateverTheBlock) {
  struct Case {
    size_t size;
    std::vector<std::string> block;
  };
  // 100003 bytes in blocks of 4096 are 24 full blocks and a last one of 1699. The others are an
  // empty file, five blocks of a single byte, and a size with the default block.
  const Case cases[] = {{100003, {"--block", "4096"}}, {0, {}}, {5, {"--block", "1"}}, {70000, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A new folder for each case, so that no earlier dst.bin is in the way; copy refuses to
    // replace one without --force.
    TempDir d;
    qvktest::writeFile(d / "src.bin", Pattern(c.size));
    std::vector<std::string> args{"copy", d / "src.bin", d / "dst.bin"};
    args.insert(args.end(), c.block.begin(), c.block.end());
    const Outcome r = Qvk(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out.rfind(qvktest::numbered("copied ", static_cast<long long>(c.size)) + " bytes", 0), 0u)
        << r.out;
    EXPECT_EQ(qvktest::readFile(d / "dst.bin"), Pattern(c.size));
    // The source and the copy, and nothing else.
    EXPECT_EQ(Entries(d.path()).size(), 2u);
  }
}

TEST(QvkCopy, RefusesToOverwriteUnlessForced) {
  TempDir d;
  qvktest::writeFile(d / "src.bin", "new contents");
  qvktest::writeFile(d / "dst.bin", "old");
  const Outcome refused = Qvk({"copy", d / "src.bin", d / "dst.bin"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "qvk: cannot copy to '" + (d / "dst.bin") +
                             "': it exists (use --force to replace it)\n");
  // The refusal must come before the destination is opened for writing, or its old contents would
  // be gone.
  EXPECT_EQ(qvktest::readFile(d / "dst.bin"), "old");

  const Outcome forced = Qvk({"copy", "--force", d / "src.bin", d / "dst.bin"});
  ASSERT_EQ(forced.exit, 0) << forced.err;
  EXPECT_EQ(qvktest::readFile(d / "dst.bin"), "new contents");
  EXPECT_EQ(Entries(d.path()).size(), 2u);  // no temporary file left

  // --force does not lift this refusal: opening the source as its own destination could empty it
  // before it is read.
  const Outcome itself = Qvk({"copy", "--force", d / "src.bin", d / "src.bin"});
  EXPECT_EQ(itself.exit, 1);
  EXPECT_EQ(itself.err,
            "qvk: cannot copy to '" + (d / "src.bin") + "': it is the source file itself\n");
  EXPECT_EQ(qvktest::readFile(d / "src.bin"), "new contents");
}

TEST(QvkCopy, FailurePartWayRemovesThePartialCopyAndKeepsAReplacedFile) {
  TempDir d;
  qvktest::writeFile(d / "src.bin", Pattern(10000));
  // The third write of a run fails. With blocks of 1000 bytes two writes have succeeded by then,
  // hence "byte 2000" in the message.
  const Env failThirdWrite{{"QVK_TEST_FAIL", "WriteFile:3"}};
  const Outcome fresh =
      Qvk({"copy", "--block", "1000", d / "src.bin", d / "dst.bin"}, failThirdWrite);
  EXPECT_EQ(fresh.exit, 1);
  EXPECT_EQ(fresh.out, "");
  EXPECT_EQ(fresh.err, "qvk: cannot copy to '" + (d / "dst.bin") +
                           "': writing stopped at byte 2000; the partial copy was removed\n");
  EXPECT_FALSE(qvktest::exists(d / "dst.bin"));

  // The first run left no dst.bin, so it is made here for the second half: the same failure, now
  // while replacing a file.
  qvktest::writeFile(d / "dst.bin", "precious");
  const Outcome replacing =
      Qvk({"copy", "--force", "--block", "1000", d / "src.bin", d / "dst.bin"}, failThirdWrite);
  EXPECT_EQ(replacing.exit, 1);
  EXPECT_NE(replacing.err.find("the existing file is unchanged"), std::string::npos)
      << replacing.err;
  // The old file must survive a failed replacement, so it may not be touched until the new
  // contents are complete.
  EXPECT_EQ(qvktest::readFile(d / "dst.bin"), "precious");
  EXPECT_EQ(Entries(d.path()).size(), 2u);
}

// ---- dump -----------------------------------------------------------------------------------
TEST(QvkDump, ReadsEachFormAtAnOffset) {
  TempDir d;
  // The literal is split around abcde because those letters are hex digits and would be read as
  // part of the \\x05 escape. The length 15 is given because the data holds zero bytes, where a
  // plain C string would end.
  const std::string bytes(
      "\x00\x00\x01\x02\xFF\xFE\x80\x00\x05"
      "abcde"
      "\x07",
      15);
  qvktest::writeFile(d / "f.bin", bytes);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Values are big-endian unless --little-endian is given: 00 00 01 02 is 258 one way and
  // 0x02010000 = 33619968 the other. Shorts are signed, so FF FE shows as -2. The pstring at 8 has
  // length 5 and ends at 13; the next length byte, 7 at offset 14, is the last byte of the file.
  // An offset of 15, just at the end, is accepted.
  const Case cases[] = {
      {{"--as", "long", "--count", "1"}, "00000000          258  0x00000102\n"},
      {{"--as", "long", "--little-endian", "--count", "1"}, "00000000     33619968  0x02010000\n"},
      {{"--as", "short", "--offset", "4", "--count", "2"},
       "00000004           -2  0xfffe\n00000006       -32768  0x8000\n"},
      {{"--as", "short", "--offset", "0x4", "--count", "1", "--little-endian"},
       "00000004         -257  0xfeff\n"},
      // Where the file ends before a whole value: how many bytes were left.
      {{"--as", "pstring", "--offset", "8"},
       "00000008    5  \"abcde\"\n0000000e  1 byte left: the length byte says 7 bytes follow, but "
       "0 do\n"},
      {{"--as", "short", "--offset", "14"}, "0000000e  1 byte left: too few for a short\n"},
      {{"--as", "long", "--offset", "12"}, "0000000c  3 bytes left: too few for a long\n"},
      {{"--as", "long", "--offset", "8", "--count", "3"},
       "00000008     90268259  0x05616263\n0000000c  3 bytes left: too few for a long\n"},
      {{"--as", "long", "--offset", "15"}, "0000000f  0 bytes left: the end of the file\n"},
      {{"--offset", "15"}, "0000000f  0 bytes left: the end of the file\n"},
      {{"--count", "4"}, "00000000  00 00 01 02                                       |....|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"dump", d / "f.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = Qvk(args);
    // Running out of data is reported in the output and is not an error: the exit code is 0 for
    // each row, including those that show no value.
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(QvkDump, BytesPastFourGiB) {
  TempDir d;
  const uint64_t at = uint64_t(5) << 30;
  // The file ends 20 bytes after the offset, so the dump below is one full row of 16 bytes and one
  // of 4.
  qvktest::makeSparseFile(d / "big.bin", at + 20);
  qvktest::writeAt(d / "big.bin", at, "QVK!");
  const Outcome r = Qvk({"dump", d / "big.bin", "--offset", std::to_string(at), "--count", "20"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // 5 GiB is 0x140000000, too long for the eight digits used for small offsets, so the column is
  // ten wide here. The bytes after the marker read as zero because they were never written.
  EXPECT_EQ(r.out,
            "0140000000  51 56 4b 21 00 00 00 00  00 00 00 00 00 00 00 00  |QVK!............|\n"
            "0140000010  00 00 00 00                                       |....|\n");
}

// ---- Bad input ------------------------------------------------------------------------------
TEST(QvkBadInput, OneClearLineAndTheRightExitCode) {
  TempDir d;
  qvktest::writeFile(d / "file.txt", "hello");
  const std::string missing = d / "missing", file = d / "file.txt", folder = d.path();
  // A missing path has two wordings; the one Reason returns is expected by the size, list, info
  // and copy rows alike.
  const std::string notFound = Reason("No such file or directory", "File not found");
  struct Case {
    std::vector<std::string> args;
    // 1 when the command was understood but could not be carried out on the given path, 2 when the
    // command line itself was wrong.
    int exit;
    std::string err;  // the whole of stderr; a prefix when it ends in "*"
  };
  // Offset 6 in a file of 5 bytes is past the end and gives 1, while -5 and 12abc are not byte
  // counts at all and give 2. 12abc must not be taken as 12. The rows share file, so none of them
  // may change it.
  const Case cases[] = {
      {{"size", missing}, 1, "qvk: cannot measure '" + missing + "': " + notFound + "\n"},
      {{"size", file}, 1, "qvk: cannot measure '" + file + "': not a folder\n"},
      {{"list", missing}, 1, "qvk: cannot list '" + missing + "': " + notFound + "\n"},
      {{"list", file}, 1, "qvk: cannot list '" + file + "': not a folder\n"},
      {{"info", missing}, 1, "qvk: cannot examine '" + missing + "': " + notFound + "\n"},
      {{"info", folder}, 1, "qvk: cannot examine '" + folder + "': is a folder, not a file\n"},
      {{"dump", folder}, 1, "qvk: cannot dump '" + folder + "': is a folder, not a file\n"},
      {{"dump", file, "--offset", "6"},
       1,
       "qvk: cannot dump '" + file + "': offset 6 is past the end (5 bytes)\n"},
      {{"dump", file, "--offset", "-5"},
       2,
       "qvk: bad --offset '-5': not a byte count of 0 or more\n"},
      {{"dump", file, "--offset", "12abc"},
       2,
       "qvk: bad --offset '12abc': not a byte count of 0 or more\n"},
      {{"copy", folder, d / "x"},
       1,
       "qvk: cannot copy '" + folder + "': is a folder, not a file\n"},
      {{"copy", missing, d / "x"}, 1, "qvk: cannot copy '" + missing + "': " + notFound + "\n"},
      {{"copy", file, folder},
       1,
       "qvk: cannot copy to '" + file + "': it is the source file itself\n"},  // into the folder
      {{"copy", file, qvktest::join(missing, "x")},
       1,
       "qvk: cannot copy to '" + qvktest::join(missing, "x") +
           "': the folder it would be in does not exist\n"},
      {{"dump", file, "--as", "word"}, 2, "qvk: bad usage: *"},
      {{"copy", file, d / "x", "--block", "0"}, 2, "qvk: bad usage: *"},
      {{"size"}, 2, "qvk: bad usage: *"},
      {{"frobnicate"}, 2, "qvk: bad usage: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome r = Qvk(c.args);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(r.out, "");
    if (c.err.back() == '*') {
      // The star is cut off and the rest must stand at the start of the error text.
      EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // The failed copies must leave nothing behind: no destination x, and no folder made to hold one.
  EXPECT_FALSE(qvktest::exists(d / "x"));
  EXPECT_FALSE(qvktest::exists(missing));
  EXPECT_EQ(qvktest::readFile(file), "hello");
}

// ---- classes, help and the demo -------------------------------------------------------------
TEST(QvkClasses, EveryRegisteredClassAsTheHostSeesIt) {
  const Outcome r = Qvk({"classes"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // The line break in each string pins the end of the line, so "class MegafileQVK" would not match
  // if it were shown to inherit from something.
  for (const char* line : {"class MegafileQVK\n", "class ResStreamQVK inherits MegafileQVK\n",
                           "  property Length as Double  (own accessor)\n",
                           "  property CanWrite as Boolean  (own accessor, read only)\n",
                           "  property LogicalTotalSize as Double  (shared accessor)\n",
                           "  property Count as Integer  (direct accessor)\n",
                           "  method   Update(folder as folderitem, recursive as boolean, ticks as "
                           "integer) as boolean\n",
                           "extension of folderitem\n",
                           "  method   OpenAsMegafileQVK(write as Boolean) as MegafileQVK\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;

  const Json j = ParsedOut(Qvk({"classes", "--json"}));
  std::vector<std::string> names;
  for (const Json& c : j) names.push_back(c["name"]);
  // Compared as a list, so the order counts too. The two checks below depend on it: index 2 is
  // DirectorySizeQVK and index 4 is folderitem.
  EXPECT_EQ(names, (std::vector<std::string>{"MegafileQVK", "ResStreamQVK", "DirectorySizeQVK",
                                             "FileListQVK", "folderitem"}));
  EXPECT_EQ(j[2]["properties"].size(), 30u);
  EXPECT_EQ(j[4]["extension"], true);
}

TEST(QvkHelp, EveryCommandHasHelp) {
  // What each command's help must mention: every command qvk has needs its row.
  const std::map<std::string, std::string> mentions = {
      {"size", "--skip-hidden-folders"},
      {"list", "--json"},
      {"info", "FILE"},
      {"copy", "--force"},
      {"dump", "--little-endian"},
      {"classes", "--json"},
      {"demo", "demo"},
  };
  const std::vector<std::string> commands = Commands();
  // With no commands the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(commands.empty());
  // The general help and the short form -h come first; the loop adds "--help" for each command
  // that has a row.
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {{{"--help"}, "size"},
                                                                         {{"info", "-h"}, "FILE"}};
  for (const std::string& command : commands) {
    const auto row = mentions.find(command);
    EXPECT_NE(row, mentions.end()) << "the help of " << command << " is not checked";
    // A command without a row has already failed the test above; the condition keeps the end
    // iterator from being dereferenced.
    if (row != mentions.end()) cases.push_back({{command, "--help"}, row->second});
  }
  for (const auto& [args, mention] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = Qvk(args);
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(mention), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(QvkDemo, BuildsShowsAndRemovesItsTree) {
  {
    const Outcome r = Qvk({"demo"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Traces of each step, in any order. 5368709136 is 5 GiB plus 16, and the text between the
    // bars is 16 characters, one full row of a dump. The last part is what precedes the hyphen in
    // kOutsideLatin1.
    for (const std::string& part :
         {std::string("$ qvk size"), std::string("$ qvk list"), std::string("$ qvk info"),
          std::string("$ qvk copy"), std::string("$ qvk dump"), std::string("copied 24 bytes"),
          std::string("|past 4 GiB here!|"), std::string("\"MegafileQVK\""),
          std::string("5368709136  5.0 GiB"), kOutsideLatin1.substr(0, 10)})
      EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    // The leading line break makes the word match only at the start of a line.
    const size_t at = r.out.find("\nremoved ");
    ASSERT_NE(at, std::string::npos);
    // The line break and "removed " are 9 characters, so the path starts at at + 9 and runs to the
    // next line break; the search starts at at + 1 to get past the one just matched.
    const std::string root = r.out.substr(at + 9, r.out.find('\n', at + 1) - at - 9);
    // An empty path would name no folder, and the check that follows would prove nothing.
    EXPECT_FALSE(root.empty());
    EXPECT_FALSE(qvktest::exists(root)) << root;
  }
}

}  // namespace
