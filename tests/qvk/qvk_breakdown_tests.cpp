// qvk end to end, for what people expect of it beside du, ls and cp: size --each, several paths
// at once, list sorted and as a tree, copy into a folder and with its holes kept, and help that
// says what the figures mean.
//
// Sections: the fixture; size --each; several paths; list order; list --tree; copy; help.
#include <algorithm>
#include <iostream>

#include "tests/qvk/run_qvk.h"

namespace {

using namespace qvkrun;
using Names = std::vector<std::string>;

// ---- The fixture ----------------------------------------------------------------------------
//   big.bin 3000, mid.txt 200, .dot 7 (hidden)
//   photos/a.raw 1000, photos/winter/b.raw 500
//   .cache/ (hidden): c 40, .d 4 (hidden)
//   empty/
// Each entry of the folder has a modification time of its own, for --sort date.
void MakeTree(const TempDir& d) {
  const std::string photos = d / "photos", winter = qvktest::join(photos, "winter");
  const std::string cache = d / ".cache";
  qvktest::writeFile(d / "big.bin", std::string(3000, 'b'));
  qvktest::writeFile(d / "mid.txt", std::string(200, 'm'));
  qvktest::writeFile(d / ".dot", std::string(7, 'd'));
  // photos gets no call of its own: it comes into being as the parent of winter, so this line has
  // to stay ahead of the write of a.raw.
  qvktest::makeDir(winter);
  qvktest::writeFile(qvktest::join(photos, "a.raw"), std::string(1000, 'a'));
  qvktest::writeFile(qvktest::join(winter, "b.raw"), std::string(500, 'w'));
  qvktest::makeDir(cache);
  qvktest::writeFile(qvktest::join(cache, "c"), std::string(40, 'c'));
  qvktest::writeFile(qvktest::join(cache, ".d"), std::string(4, 'd'));
  qvktest::makeDir(d / "empty");
  // On Windows a leading dot hides nothing, so the hidden entries are also marked through the
  // helper; the tests then expect the same visibility on each system.
  for (const std::string& hidden : {d / ".dot", cache, qvktest::join(cache, ".d")})
    qvktest::setHiddenAttribute(hidden);
  // The times fall by row, so the table reads in the order --sort date must give: newest first,
  // from photos down to empty.
  const std::pair<const char*, int64_t> times[] = {{"photos", 1700000400},  {"big.bin", 1700000300},
                                                   {"mid.txt", 1700000200}, {".dot", 1700000100},
                                                   {".cache", 1700000050},  {"empty", 1700000000}};
  // This comes last because creating something in a folder renews the folder's own modification
  // time. Set any earlier, the times of photos and .cache would be lost to the writes above.
  for (const auto& [name, seconds] : times) qvktest::setModificationTime(d / name, seconds);
}

// Keeps the order of the entries, so comparing the result with a list checks the sorting as well
// as the content.
Names NamesOf(const Json& entries) {
  Names names;
  for (const Json& e : entries) names.push_back(e["name"]);
  return names;
}

// Returns a reference into entries, so the parsed document must outlive it; the tests keep the
// document in a named variable for that reason. Names are looked up at one level only, and a
// nested entry takes one call for each level.
const Json& Entry(const Json& entries, const std::string& name) {
  for (const Json& e : entries)
    if (e["name"] == name) return e;
  // Static, so that the reference returned for a missing name stays valid. ADD_FAILURE marks the
  // test as failed but lets it run on, so something has to be returned.
  static const Json none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

// ---- size --each ----------------------------------------------------------------------------
struct Row {
  // One expected row of size --each. A folder's row counts the folder itself: photos has folders 2
  // (photos and winter) and files 2 (a.raw and b.raw), while empty has folders 1 and files 0. A
  // file's row is files 1, folders 0.
  std::string name, kind;
  bool visible;
  int64_t size;
  int files, folders;
};

TEST(QvkSizeEach, OneRowPerEntrySortedAndAddingUpToTheFolder) {
  TempDir d;
  MakeTree(d);
  struct Case {
    std::vector<std::string> flags;
    std::vector<Row> rows;
  };
  // Rows come largest first. With --skip-hidden-folders, .cache keeps its row and its own folder
  // count, but its 44 bytes and 2 files go. It thus drops below .dot (7 bytes) to tie with empty
  // at 0, where the two stand in name order. The hidden file .dot is still counted, since the flag
  // concerns folders only.
  const Case cases[] = {
      {{},
       {{"big.bin", "file", true, 3000, 1, 0},
        {"photos", "folder", true, 1500, 2, 2},
        {"mid.txt", "file", true, 200, 1, 0},
        {".cache", "folder", false, 44, 2, 1},
        {".dot", "file", false, 7, 1, 0},
        {"empty", "folder", true, 0, 0, 1}}},
      {{"--skip-hidden-folders"},
       {{"big.bin", "file", true, 3000, 1, 0},
        {"photos", "folder", true, 1500, 2, 2},
        {"mid.txt", "file", true, 200, 1, 0},
        {".dot", "file", false, 7, 1, 0},
        {".cache", "folder", false, 0, 0, 1},
        {"empty", "folder", true, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args{"size", d.path(), "--each", "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome r = Qvk(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json rows = ParsedOut(r);
    // An assertion, not an expectation: the loop below indexes both lists with the same i, so
    // their lengths must agree first.
    ASSERT_EQ(rows.size(), c.rows.size()) << r.out;
    int64_t bytes = 0;
    int files = 0, folders = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& want = c.rows[i];
      // The row is compared as one object, so a key that is added or missing fails the test as
      // much as a wrong value does.
      EXPECT_EQ(rows[i], (Json{{"name", want.name},
                               {"kind", want.kind},
                               {"visible", want.visible},
                               {"size", want.size},
                               {"files", want.files},
                               {"folders", want.folders},
                               {"complete", true}}));
      bytes += rows[i]["size"].get<int64_t>();
      files += rows[i]["files"].get<int>();
      folders += rows[i]["folders"].get<int>();
    }
    // The same folder is measured without --each, and its totals must equal the sums of the rows.
    // Without flags that is 4751 bytes, 7 files and 4 folders; with the skip flag it is 4707
    // bytes, 5 files and 4 folders. The measured folder itself is in neither count.
    std::vector<std::string> whole{"size", d.path(), "--json"};
    whole.insert(whole.end(), c.flags.begin(), c.flags.end());
    const Json j = ParsedOut(Qvk(whole));
    EXPECT_EQ(j["LogicalTotalSize"], bytes);
    EXPECT_EQ(j["FilesCount"], files);
    EXPECT_EQ(j["FolderCount"], folders);
  }
}

TEST(QvkSizeEach, TextWithTheTopRowsTheRestAndTheTotal) {
  TempDir d;
  MakeTree(d);
  const Outcome top = Qvk({"size", d.path(), "--each", "--top", "2"});
  ASSERT_EQ(top.exit, 0) << top.err;
  EXPECT_EQ(top.err, "");  // no progress drawing when stderr is not a terminal
  // The output is compared in full, so column widths count too. The four rows that --top 2 leaves
  // out are folded into one: 200 + 44 + 7 + 0 = 251 bytes, 4 files, 2 folders. The total still
  // covers all six entries, 3000 + 1500 + 251 = 4751.
  EXPECT_EQ(top.out,
            "folder    " + d.path() +
                "\n"
                "walk      each entry, every folder below\n"
                "kind    vis             bytes  size             files     folders  name\n"
                "file    yes              3000  2.9 KiB              1           0  big.bin\n"
                "folder  yes              1500  1.5 KiB              2           2  photos\n"
                "                          251  251 B                4           2  (4 more)\n"
                "total                    4751  4.6 KiB              7           4\n");

  const Json byName = ParsedOut(Qvk({"size", d.path(), "--each", "--sort", "name", "--json"}));
  EXPECT_EQ(NamesOf(byName), (Names{".cache", ".dot", "big.bin", "empty", "mid.txt", "photos"}));
  // In JSON, --top simply cuts the list: no row stands for the rest, so a reader that sums the
  // rows gets the top ones only.
  const Json first = ParsedOut(Qvk({"size", d.path(), "--each", "--top", "1", "--json"}));
  EXPECT_EQ(NamesOf(first), Names{"big.bin"});
}

TEST(QvkSizeEach, AFolderThatCannotBeReadIsReportedAndTheRestShown) {
  TempDir d;
  MakeTree(d);
  const std::string photos = d / "photos";
  const Outcome r =
      Qvk({"size", d.path(), "--each", "--json"}, {{"QVK_TEST_FAIL", "FindFirstFileA@winter"}});
  EXPECT_EQ(r.exit, 1);
  // The system finds nothing wrong with a folder the test's failure hides: only what is known.
  EXPECT_EQ(r.err, "qvk: cannot measure '" + photos +
                       "': the walk stopped at a folder it could not read\n");
  const Json rows = ParsedOut(r);
  EXPECT_EQ(rows.size(), 6u);
  for (const Json& row : rows) EXPECT_EQ(row["complete"], row["name"] != "photos") << row;

  const Outcome text =
      Qvk({"size", d.path(), "--each"}, {{"QVK_TEST_FAIL", "FindFirstFileA@winter"}});
  EXPECT_EQ(text.exit, 1);
  EXPECT_NE(text.out.find("  photos  (incomplete)\n"), std::string::npos) << text.out;
  // The total takes in the incomplete row: it is marked too, and so is the row that sums those
  // that --top leaves out when one of them is.
  EXPECT_NE(text.out.find("\ntotal  "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  (incomplete)\n", text.out.find("\ntotal  ")), std::string::npos)
      << text.out;
  const Outcome top =
      Qvk({"size", d.path(), "--each", "--top", "1"}, {{"QVK_TEST_FAIL", "FindFirstFileA@winter"}});
  EXPECT_NE(top.out.find(" more)  (incomplete)\n"), std::string::npos) << top.out;
}

TEST(QvkSizeEach, InterruptStopsWithPartialRows) {
  TempDir d;
  MakeTree(d);
  const Env interrupt{{"QVK_TEST_CANCEL_AFTER_YIELDS", "1"}};
  const Outcome r = Qvk({"size", d.path(), "--each", "--json"}, interrupt);
  // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus SIGINT's number, 2.
  EXPECT_EQ(r.exit, 130);
  EXPECT_EQ(r.err, "qvk: measuring '" + d.path() + "' was cancelled\n");
  const Json rows = ParsedOut(r);
  // The rows are those finished before the cancel and the one being measured at that moment.
  // Entries not yet begun get no row, so there are fewer than six, and exactly one is incomplete.
  EXPECT_LT(rows.size(), 6u);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const Json& row) { return row["complete"] == false; }),
            1);

  const Outcome text = Qvk({"size", d.path(), "--each"}, interrupt);
  EXPECT_EQ(text.exit, 130);
  EXPECT_NE(text.out.find("\nstatus    cancelled: the figures are partial\n"), std::string::npos)
      << text.out;
}

// ---- Several paths --------------------------------------------------------------------------
TEST(QvkSeveralPaths, EachIsReportedAndOneFailureFailsTheRun) {
  TempDir d;
  MakeTree(d);
  const std::string a = d.path(), b = d / "photos", missing = d / "missing";
  const std::string notFound = Reason("No such file or directory", "File not found");

  // Several paths give an array of reports in the order of the arguments; a single path, as in the
  // tests above, gives the bare object.
  const Json sizes = ParsedOut(Qvk({"size", a, b, "--json"}));
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0]["Directory"], a);
  EXPECT_EQ(sizes[1]["Directory"], b);
  EXPECT_EQ(sizes[1]["FilesCount"], 2);

  // The missing path stands between two good ones, so the report on the last shows that the run
  // went on after the failure.
  const Outcome text = Qvk({"size", a, missing, b});
  EXPECT_EQ(text.exit, 1);
  EXPECT_EQ(text.err, "qvk: cannot measure '" + missing + "': " + notFound + "\n");
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the text.
  EXPECT_EQ(text.out.rfind("folder    " + a + "\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("\n\nfolder    " + b + "\n"), std::string::npos) << text.out;

  const Json each = ParsedOut(Qvk({"size", "--each", a, b, "--json"}));
  ASSERT_EQ(each.size(), 2u);
  // With several paths each element wraps its rows as path and entries, where a single path gives
  // the rows alone. The rows are still sorted by size: a.raw with 1000 bytes, then winter with
  // 500.
  EXPECT_EQ(each[1]["path"], b);
  EXPECT_EQ(NamesOf(each[1]["entries"]), (Names{"a.raw", "winter"}));

  const Outcome lists = Qvk({"list", a, b, "--sort", "name"});
  ASSERT_EQ(lists.exit, 0) << lists.err;
  EXPECT_EQ(lists.out.rfind(a + ":\nkind ", 0), 0u) << lists.out;
  // Sorted by name, photos is the last row of the first listing, so this pins the blank line and
  // the heading between the two listings.
  EXPECT_NE(lists.out.find("  photos\n\n" + b + ":\nkind "), std::string::npos) << lists.out;

  const Outcome partly = Qvk({"list", missing, b, "--json"});
  EXPECT_EQ(partly.exit, 1);
  EXPECT_EQ(partly.err, "qvk: cannot list '" + missing + "': " + notFound + "\n");
  const Json listed = ParsedOut(partly);
  // Still an array, though just one folder was listed: the shape follows the number of paths
  // given, not the number that succeeded.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], b);
  EXPECT_EQ(listed[0]["entries"].size(), 2u);
}

// ---- list order -----------------------------------------------------------------------------
TEST(QvkListOrder, BySizeDateOrNameAndReversed) {
  TempDir d;
  MakeTree(d);
  // By size, files come first, largest to smallest, and then the folders in name order: a listing
  // does not measure folders, so photos with its 1500 bytes does not go above mid.txt. --reverse
  // turns the whole list round, which puts the folders first, and it may stand before or after
  // --sort.
  const std::pair<std::vector<std::string>, Names> cases[] = {
      {{"--sort", "name"}, {".cache", ".dot", "big.bin", "empty", "mid.txt", "photos"}},
      {{"--sort", "size"}, {"big.bin", "mid.txt", ".dot", ".cache", "empty", "photos"}},
      {{"--sort", "size", "--reverse"},
       {"photos", "empty", ".cache", ".dot", "mid.txt", "big.bin"}},
      {{"--sort", "date"}, {"photos", "big.bin", "mid.txt", ".dot", ".cache", "empty"}},
      {{"--reverse", "--sort", "date"},
       {"empty", ".cache", ".dot", "mid.txt", "big.bin", "photos"}},
  };
  for (const auto& [flags, names] : cases) {
    SCOPED_TRACE(::testing::PrintToString(flags));
    std::vector<std::string> args{"list", d.path(), "--json"};
    args.insert(args.end(), flags.begin(), flags.end());
    const Outcome r = Qvk(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(NamesOf(ParsedOut(r)), names);
  }
  const Outcome text = Qvk({"list", d.path(), "--sort", "date"});
  ASSERT_EQ(text.exit, 0) << text.err;
  // 1700000400, the time MakeTree gives photos, is 22:20:00 UTC on that day, so the column must
  // not depend on the local time zone. The match runs into the next row to show that big.bin
  // follows.
  EXPECT_NE(text.out.find("  2023-11-14T22:20:00Z  photos\nfile    yes              3000"),
            std::string::npos)
      << text.out;
}

// ---- list --tree ----------------------------------------------------------------------------
// The name column of each row of a text listing (the header's included).
Names NameColumn(const std::string& out) {
  // Counted in bytes from the start of the line. A change to the width of any column before the
  // name has to be carried over here.
  constexpr size_t kNameAt = 87;
  Names names;
  for (size_t at = 0; at < out.size();) {
    // For a last line without a newline, end is npos: substr then takes what is left and the loop
    // ends. A newline at the very end adds no empty name.
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    // substr throws when it starts past the end, so a line too short to have a name column gives
    // an empty string instead.
    names.push_back(line.size() > kNameAt ? line.substr(kNameAt) : "");
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return names;
}

TEST(QvkListTree, EveryFolderBelowThroughItsItem) {
  TempDir d;
  MakeTree(d);
  const Outcome text = Qvk({"list", d.path(), "--tree", "--sort", "name"});
  ASSERT_EQ(text.exit, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // Entries of the listed folder carry no branch. Below them, U+251C marks an entry with siblings
  // after it and U+2514 the last one. winter is the last in photos, so b.raw is indented by four
  // spaces, with no vertical line. The sort applies at each level: .d comes before c.
  EXPECT_EQ(NameColumn(text.out),
            (Names{"name", ".cache", "\u251c\u2500\u2500 .d", "\u2514\u2500\u2500 c", ".dot",
                   "big.bin", "empty", "mid.txt", "photos", "\u251c\u2500\u2500 a.raw",
                   "\u2514\u2500\u2500 winter", "    \u2514\u2500\u2500 b.raw"}))
      << text.out;

  const Json tree = ParsedOut(Qvk({"list", d.path(), "--tree", "--json"}));
  const Json& photos = Entry(tree, "photos");
  EXPECT_EQ(photos["entries"].size(), 2u);
  EXPECT_EQ(Entry(Entry(photos["entries"], "winter")["entries"], "b.raw")["size"], 500);
  // An entered folder has an entries array even when it holds nothing, whereas a file has no such
  // key. Readers can thus tell an empty folder from something that was not entered.
  EXPECT_EQ(Entry(tree, "empty")["entries"], Json::array());
  EXPECT_EQ(Entry(tree, "big.bin").count("entries"), 0u);
  EXPECT_EQ(NamesOf(Entry(tree, ".cache")["entries"]).size(), 2u);

  struct Depth {
    std::string depth;
    bool photosEntered, winterEntered;
  };
  // Depth 1 shows the folder's own entries only, 2 enters photos, and 3 enters winter as well. A
  // folder at the limit is still listed, but without the entries key.
  for (const Depth& c :
       {Depth{"1", false, false}, Depth{"2", true, false}, Depth{"3", true, true}}) {
    SCOPED_TRACE(c.depth);
    const Json j = ParsedOut(Qvk({"list", d.path(), "--tree", "--depth", c.depth, "--json"}));
    const Json& p = Entry(j, "photos");
    EXPECT_EQ(p.count("entries"), c.photosEntered ? 1u : 0u);
    if (c.photosEntered) {
      EXPECT_EQ(Entry(p["entries"], "winter").count("entries"), c.winterEntered ? 1u : 0u);
    }
  }
  EXPECT_EQ(Qvk({"list", d.path(), "--depth", "2"}).exit, 2);  // --depth needs --tree
}

TEST(QvkListTree, AFolderBelowThatCannotBeReadIsReportedAndTheRestListed) {
  TempDir d;
  MakeTree(d);
  const std::string winter = qvktest::join(d / "photos", "winter");
  // Both the wide and the narrow form of the call are made to fail for winter, so the failure
  // holds whichever one the walk uses.
  const Env locked{{"QVK_TEST_FAIL", "FindFirstFileW@winter,FindFirstFileA@winter"}};
  const Outcome text = Qvk({"list", d.path(), "--tree", "--sort", "name"}, locked);
  EXPECT_EQ(text.exit, 1);
  EXPECT_EQ(text.err, "qvk: cannot list '" + winter + "': the folder could not be read\n");
  const Names names = NameColumn(text.out);
  // Sorted by name, photos and what is below it end the listing. winter being the very last row
  // shows that it is still listed and that nothing is listed under it.
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (Names{"\u251c\u2500\u2500 a.raw", "\u2514\u2500\u2500 winter"}));

  const Outcome json = Qvk({"list", d.path(), "--tree", "--json"}, locked);
  EXPECT_EQ(json.exit, 1);
  // Kept in a variable because photos below refers into it.
  const Json listed = ParsedOut(json);
  const Json& photos = Entry(listed, "photos");
  // An unreadable folder carries error in place of entries, so it cannot be mistaken for an empty
  // one.
  EXPECT_EQ(Entry(photos["entries"], "winter")["error"], "the folder could not be read");
  EXPECT_EQ(Entry(photos["entries"], "winter").count("entries"), 0u);
}

// A link to a folder, made as each system makes one; false where none was made (Wine's
// CreateSymbolicLinkW answers success and makes nothing).
bool MakeFolderLink(const std::string& link, const std::string& target) {
#if defined(_WIN32)
  CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
#else
  // The target is stored as text and a relative one is resolved from the folder that holds the
  // link, not from the current folder.
  if (symlink(target.c_str(), link.c_str()) != 0) return false;
#endif
  // Looks for the link itself rather than relying on the Windows call's answer, which is dropped
  // above.
  return qvktest::exists(link);
}

TEST(QvkListTree, ALinkToAFolderIsShownNotEntered) {
  TempDir d;
  MakeTree(d);
  // The link in photos points to its parent, the folder being listed. A walk that entered it would
  // come round to photos again and again.
  if (!MakeFolderLink(qvktest::join(d / "photos", "up"), ".."))
    GTEST_SKIP() << "this system made no link to a folder";
  const Outcome text = Qvk({"list", d.path(), "--tree"});
  ASSERT_EQ(text.exit, 0) << text.err;
  EXPECT_NE(text.out.find(" up  (a link: not entered)\n"), std::string::npos) << text.out;
  const Json tree = ParsedOut(Qvk({"list", d.path(), "--tree", "--json"}));
  EXPECT_EQ(Entry(Entry(tree, "photos")["entries"], "up").count("entries"), 0u);

  // size counts the link as a folder and does not enter it; so does each row of size --each.
  const Json rows = ParsedOut(Qvk({"size", d.path(), "--each", "--json"}));
  // The three folders are photos, winter and the link. The size stays at 1500 because nothing
  // behind the link is added; the whole folder likewise goes from 4 folders to 5.
  EXPECT_EQ(Entry(rows, "photos")["folders"], 3);
  EXPECT_EQ(Entry(rows, "photos")["size"], 1500);
  EXPECT_EQ(ParsedOut(Qvk({"size", d.path(), "--json"}))["FolderCount"], 5);
}

// A folder that another program replaces with a link to a folder outside the tree, after its
// own folder was listed and before it is listed itself, or while it is: never listed through the
// link. The folders listed before it (400 of them, in name order) leave a wide window, and each
// run swaps it once at a moment drawn from the length of a clean run: a run either lists the
// folder as it was, shows the link as a link, or reports the change. Each level's identity
// (device and inode natively, volume and file index on Windows) is checked before and after it
// is listed.
// Swaps the folder `zz` for the link `link` after `delay`, with the system's own renames (under
// Wine the Linux shell's: Wine's MoveFileW of a link moves the folder it points to), and back.
class Swapper {
 public:
  Swapper(std::string zz, std::string aside, std::string link)
      : zz_(std::move(zz)), aside_(std::move(aside)), link_(std::move(link)) {}
  void Start(std::chrono::steady_clock::duration delay) {
#if defined(_WIN32)
    const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
    done_ = marks_ / "swapped";
    std::wstring line =
        Wide("/bin/sh -c \"sleep " + std::to_string(ms / 1000.0) + "; mv '" + UnixPath(zz_) +
             "' '" + UnixPath(aside_) + "'; mv '" + UnixPath(link_) + "' '" + UnixPath(zz_) +
             "'; touch '" + UnixPath(done_) + "'\"");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
#else
    thread_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      ::rename(zz_.c_str(), aside_.c_str());
      ::rename(link_.c_str(), zz_.c_str());
    });
#endif
  }
  void Back() {
#if defined(_WIN32)
    for (int waited = 0; waited < 30000 && !qvktest::exists(done_); waited += 10) Sleep(10);
    qvktest::removeAll(done_);
    RunLinux("mv '" + UnixPath(zz_) + "' '" + UnixPath(link_) + "'; mv '" + UnixPath(aside_) +
             "' '" + UnixPath(zz_) + "'");
#else
    thread_.join();
    ::rename(zz_.c_str(), link_.c_str());
    ::rename(aside_.c_str(), zz_.c_str());
#endif
  }

 private:
  std::string zz_, aside_, link_;
#if defined(_WIN32)
  TempDir marks_;
  std::string done_;
#else
  std::thread thread_;
#endif
};

TEST(QvkListTree, AFolderSwappedForALinkIsNeverListedThroughIt) {
  TempDir d;
  const std::string tree = d / "tree", outside = d / "outside", zz = qvktest::join(tree, "zz");
  for (int i = 0; i < 400; ++i) {
    const std::string folder = qvktest::join(tree, qvktest::numbered("a", 100 + i));
    qvktest::makeDir(folder);
    qvktest::writeFile(qvktest::join(folder, "f"), "1");
  }
  qvktest::makeDir(zz);
  qvktest::makeDir(outside);
  qvktest::writeFile(qvktest::join(zz, "inside"), "2");
  qvktest::writeFile(qvktest::join(outside, "outsider"), "3");
  qvktest::makeDir(d / "spare");
  const std::string link = qvktest::join(d / "spare", "link");
  MakeLink(link, "../outside");  // the same folder from spare/ and from tree/
  const RemovedFirst removedLink{link};
  const std::vector<std::string> args{"list", tree, "--tree", "--sort", "name"};
  const auto start = std::chrono::steady_clock::now();
  const Outcome clean = Qvk(args);
  const auto cleanRun = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(clean.exit, 0) << clean.err;
  ASSERT_NE(clean.out.find(" inside\n"), std::string::npos) << clean.out;

  int runs = 0, through = 0, reported = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (runs < 40 && (runs < 10 || std::chrono::steady_clock::now() < until)) {
    Swapper swapper(zz, d / "zz.real", link);
    swapper.Start(cleanRun * (1 + runs % 10) / 11);
    const Outcome r = QvkWith(args, Within(60));
    swapper.Back();
    ASSERT_NE(r.exit, kTimedOut);
    if (r.out.find("outsider") != std::string::npos) ++through;
    if (r.err.find("after its folder was listed") != std::string::npos) ++reported;
    ++runs;
  }
  EXPECT_EQ(through, 0) << "of " << runs << " runs (" << reported << " reported the change)";
  EXPECT_GT(through + reported, 0) << "no swap came between a folder's listing and its own";
  std::cout << "[ race     ] " << runs << " runs: " << through << " listed through the link, "
            << reported << " reported the change\n";
}

// ---- copy -----------------------------------------------------------------------------------
TEST(QvkCopyInto, AFolderAsDestinationTakesTheSourcesName) {
  TempDir d;
  const std::string src = d / "src.bin", into = d / "into", sep(1, qvktest::separator());
  const std::string inside = qvktest::join(into, "src.bin");
  qvktest::writeFile(src, "new contents");
  qvktest::makeDir(into);
  // A folder with the source's name stands where the copy would go, for the last case below.
  qvktest::makeDir(qvktest::join(d / "taken", "src.bin"));
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  };
  // "new contents" is 12 bytes long.
  const std::string copied = "copied 12 bytes (12 B): '" + src + "' -> '" + inside + "'\n";
  // The order matters, as the cases share one destination: the first creates the copy, the second
  // is refused because of it, and the third replaces it with --force. A separator at the end says
  // that a folder is meant, which is why the missing folder is reported as such and no file named
  // missing is made.
  const Case cases[] = {
      {{into + sep}, 0, copied, ""},
      {{into},
       1,
       "",
       "qvk: cannot copy to '" + inside + "': it exists (use --force to replace it)\n"},
      {{"--force", into}, 0, copied, ""},
      {{d / "missing" + sep},
       1,
       "",
       "qvk: cannot copy to '" + qvktest::join(d / "missing", "src.bin") +
           "': the folder it would be in does not exist\n"},
      {{d / "taken" + sep},
       1,
       "",
       "qvk: cannot copy to '" + qvktest::join(d / "taken", "src.bin") + "': is a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"copy", src};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = Qvk(args);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Checked after the refused copies too: a failure must leave the earlier copy as it was.
    EXPECT_EQ(qvktest::readFile(inside), "new contents");
  }
  EXPECT_FALSE(qvktest::exists(d / "missing"));
}

// Bytes from 1 to 255, with no zero among them, so no block of it can become a hole. For seed 1
// the first bytes are 2, 133 and 9. Another seed changes each byte, so the two data blocks in the
// test below differ and a mix-up would show.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(1 + (i * 131 + i / 251 + size_t(seed)) % 255);
  return s;
}

// Blocks that read back all zero become holes, also at the end; the bytes are the source's.
TEST(QvkCopyHoles, ZeroBlocksTakeNoSpace) {
  TempDir d;
  constexpr size_t kMiB = 1 << 20;
  const std::string zeros(kMiB, '\0');
  // Data, zeros, data, zeros, zeros, of 1 MiB each: one hole inside the file and one that runs to
  // its end, where the file must still get its full length.
  const std::string bytes = Pattern(kMiB, 1) + zeros + Pattern(kMiB, 2) + zeros + zeros;
  qvktest::writeFile(d / "src.bin", bytes);  // written in full: 5 MiB on disk
  const Outcome r = Qvk({"copy", d / "src.bin", d / "dst.bin"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(qvktest::readFile(d / "dst.bin"), bytes);
  const uint64_t source = AllocatedBytes(d / "src.bin"), copy = AllocatedBytes(d / "dst.bin");
  // Shows that the source has no holes itself, so those in the copy were made by qvk and not
  // carried over.
  EXPECT_GE(source, 5 * kMiB);
  EXPECT_GE(copy, 2 * kMiB);
  // The two data blocks need 2 MiB; the extra 64 KiB leaves room for what the file system rounds
  // up or adds.
  EXPECT_LE(copy, 2 * kMiB + 64 * 1024) << "the copy takes " << copy << " bytes on disk";
}

// ---- Help -----------------------------------------------------------------------------------
// Each build says its own system's rule of what is hidden: natively a name that begins with a
// dot, on Windows the hidden attribute (which Wine gives a dot name of its Linux drives too).
TEST(QvkHelp, SizeAndListSayWhatTheFiguresMeanOnThisSystem) {
  const char* hidden =
      qvktest::onWindows() ? "the entry's hidden attribute" : "a name that begins with a dot";
  const char* other = qvktest::onWindows() ? "On Linux" : "On Windows";
  const Outcome size = Qvk({"size", "--help"});
  EXPECT_EQ(size.exit, 0);
  for (const char* words :
       {hidden, "Only an entry's own mark counts", "once for each of its names (du counts it",
        "stops at the first folder it cannot read", "MAX_PATH"})
    EXPECT_NE(size.out.find(words), std::string::npos) << words << "\n" << size.out;
  EXPECT_EQ(size.out.find(other), std::string::npos) << size.out;
  // list's own rules: a listing does not stop at a folder it cannot read.
  const Outcome list = Qvk({"list", "--help"});
  EXPECT_EQ(list.exit, 0);
  for (const char* words : {hidden, "a link is its own entry",
                            "with --tree a folder below that cannot be read is reported"})
    EXPECT_NE(list.out.find(words), std::string::npos) << words << "\n" << list.out;
  EXPECT_EQ(list.out.find(other), std::string::npos) << list.out;
}

}  // namespace
