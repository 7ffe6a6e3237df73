// What a hostile neighbour may try where only Linux lets it (natively): names only Linux can
// hold, a folder swapped for a link while a walk goes down the tree, entries exchanged while
// they are listed, a folder that loses its search right while it is listed, a FIFO whose writer
// waits for a reader, and another program's lease.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

using HostileTest = PlatformTest;

std::set<std::string> Names(const std::vector<Entry>& entries) {
  std::set<std::string> names;
  for (const Entry& e : entries) names.insert(e.name);
  return names;
}

std::string ReadAll(HANDLE h) {
  std::string text;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// Names only Linux can hold, each shown through the private range in some part: every name a
// search lists, by the wide and by the 8-bit call, opens exactly its own entry, and the plain
// names beside them are not reached through the others.
TEST_F(HostileTest, EveryListedNameOpensExactlyItsEntry) {
  const std::vector<std::string> names = {
      "\xff",
      "a\\b",
      "q?",
      "c:",
      "st*r",
      "\xEF\x80\xAE",
      "\xEF\x80\xAE\xEF\x80\xAE",
      "..\xff",
      "\xC3",
      "\xC3\xA9",
      "\xEF\x81\xB4",
      "secret",
      "secre\xEF\x81\xB4",
      "t",
      "\xEF\x80\xF4",
      "x\xEF\x80",
  };
  fs::create_directory(Path("odd"));
  std::map<std::string, std::string> contentOf;  // listed name (UTF-8) to content
  for (size_t i = 0; i < names.size(); ++i) {
    std::string path = Narrow(Path("odd")) + "/" + names[i];
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << i;
    std::string content = "entry " + std::to_string(i);
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
  }
  for (bool wide : {true, false}) {
    DWORD error = 0;
    std::vector<Entry> entries =
        wide ? FindAllW(Wide(Path("odd")) + W("\\*"), &error) : FindAll(A("odd") + "\\*", &error);
    std::set<std::string> opened;
    for (const Entry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      File f =
          wide
              ? File(CreateFileW((Wide(Path("odd")) + W("\\") + Wide(FromUtf8(e.name))).c_str(),
                                 GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
              : File(CreateFileA((A("odd") + "\\" + e.name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(f.ok()) << e.name;
      std::string content = ReadAll(f.get());
      EXPECT_TRUE(opened.insert(content).second) << e.name << " opened " << content;
      DWORD unused = 0;
      std::vector<Entry> exact =
          wide ? FindAllW(Wide(Path("odd")) + W("\\") + Wide(FromUtf8(e.name)), &unused)
               : FindAll(A("odd") + "\\" + e.name, &unused);
      ASSERT_EQ(exact.size(), 1u) << e.name;
      EXPECT_EQ(exact[0].name, e.name);
    }
    EXPECT_EQ(opened.size(), names.size()) << (wide ? "wide" : "8-bit");
  }
}

// ---- Names too long for the 8-bit record ----------------------------------------------------

void MakeFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
}

bool Walk(const std::string& folder, uint64_t* bytes);

// A name byte shown through the private range takes 3 bytes in the 8-bit record: a name that
// does not fit there is given by its alternate name alone, never cut to a prefix that names
// another entry, and a walk enters each folder once.
TEST_F(HostileTest, ANameTooLongForThe8BitRecordIsNeverCut) {
  fs::create_directory(Path("tree"));
  const std::string tree = A("tree");
  ASSERT_EQ(mkdir((tree + "/" + std::string(100, '\xff')).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/" + std::string(86, '\xff')).c_str(), 0755), 0);
  MakeFile(tree + "/" + std::string(100, '\xff') + "/f", std::string(1000, 'x'));
  MakeFile(tree + "/" + std::string(86, '\xff') + "/g", std::string(7, 'x'));
  uint64_t bytes = 0;
  EXPECT_TRUE(Walk(tree, &bytes));
  EXPECT_EQ(bytes, 1007u);

  // Names of every length up to 255 bytes, of any byte: each listed entry, by the wide and by
  // the 8-bit call, opens by its name (or its alternate, where it has no name) exactly itself.
  std::mt19937 random(1);
  std::set<std::string> names;
  fs::create_directory(Path("many"));
  const std::string many = A("many");
  while (names.size() < 300) {
    std::string name(1 + random() % 255, ' ');
    for (char& c : name) c = static_cast<char>(1 + random() % 255);
    for (char& c : name) c = c == '/' ? 'x' : c;
    if (name == "." || name == ".." || !names.insert(name).second) continue;
    MakeFile(many + "/" + name, std::to_string(names.size()));
  }
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "8-bit");
    DWORD error = 0;
    std::vector<Entry> entries =
        wide ? FindAllW(Wide(Path("many")) + W("\\*"), &error) : FindAll(many + "\\*", &error);
    std::set<std::string> opened;
    for (const Entry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      std::string name = e.name.empty() ? e.alternate : e.name;
      File f =
          wide
              ? File(CreateFileW((Wide(Path("many")) + W("\\") + Wide(FromUtf8(name))).c_str(),
                                 GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
              : File(CreateFileA((many + "\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
      if (!f.ok()) {
        ADD_FAILURE() << "does not open: " << name;
        continue;
      }
      EXPECT_TRUE(opened.insert(ReadAll(f.get())).second) << name << " opened another entry";
    }
    EXPECT_EQ(opened.size(), names.size());
  }
}

// Names of more than 255 bytes, which NTFS holds (255 UTF-16 units) and a FUSE file system
// shows (tests/platform/long_names_fs.py serves such folders, all of one inode number): listed
// whole by the wide calls, by alternate names in the 8-bit records (two folders of one inode
// number, each its own), and walked each once. Mounting needs root;
// where the system has no FUSE, the server ends without mounting and the row is skipped.
TEST_F(HostileTest, NamesOfMoreThan255Bytes) {
  if (getuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const std::string mount = A("mount");
  fs::create_directory(mount);
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    alarm(60);
    execl("/usr/bin/python3", "python3", QVK_LONG_NAMES_FS, mount.c_str(), nullptr);
    _exit(127);
  }
  struct Unmount {
    const std::string& mount;
    pid_t server;
    ~Unmount() {
      umount2(mount.c_str(), MNT_DETACH);
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  } unmount{mount, server};
  struct stat top, inside;
  ASSERT_EQ(stat(Narrow(dir_).c_str(), &top), 0);
  bool mounted = false;
  for (int i = 0; i < 100 && !mounted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mounted = stat(mount.c_str(), &inside) == 0 && inside.st_dev != top.st_dev;
    if (waitpid(server, nullptr, WNOHANG) == server) break;  // it could not mount
  }
  if (!mounted) GTEST_SKIP() << "the FUSE file system could not be mounted here";
  std::string longName, longerName, shortName;
  for (int i = 0; i < 200; ++i) longerName += "\xE4\xB8\xAD";  // U+4E2D
  for (int i = 0; i < 100; ++i) longName += "\xE4\xB8\xAD";
  for (int i = 0; i < 85; ++i) shortName += "\xE4\xB8\xAD";
  uint64_t bytes = 0;
  bool walked = false;
  std::vector<Entry> wide;
  std::string content;
  ASSERT_TRUE(Within(std::chrono::seconds(30), [&] {
    DWORD error = 0;
    wide = FindAllW(Wide(fs::path(mount)) + W("\\*"), &error);
    walked = Walk(mount, &bytes);
    File f = OpenW(fs::path(mount) / FromUtf8(longerName) / "a", GENERIC_READ, FILE_SHARE_READ,
                   OPEN_EXISTING);
    if (f.ok()) content = ReadAll(f.get());
  }));
  EXPECT_EQ(Names(wide), (std::set<std::string>{".", "..", longerName, longName, shortName}));
  EXPECT_TRUE(walked);
  EXPECT_EQ(bytes, 1037u);
  EXPECT_EQ(content.size(), 1000u);
}

// The 8-bit record's alternate of every entry of `folder` that has one, by the entry's content.
std::map<std::string, std::string> AlternatesByContent(const std::string& folder) {
  std::map<std::string, std::string> alternates;
  DWORD error = 0;
  for (const Entry& e : FindAll(folder + "\\*", &error)) {
    if (e.alternate.empty()) continue;
    File f(CreateFileA((folder + "\\" + e.alternate).c_str(), GENERIC_READ, FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, 0, nullptr));
    alternates[f.ok() ? ReadAll(f.get()) : "(does not open) " + e.alternate] = e.alternate;
  }
  return alternates;
}

// An alternate belongs to its entry for the entry's life, as an 8.3 name does on Windows: it is
// unique in its folder (two links of one file have one each), an exact search gives the one the
// listing gives, and neither an entry made under that name by another program nor an unrelated
// entry that goes changes it or takes it over. The entry so named is listed by an alternate of
// its own alone, as one whose name the records cannot give (Windows would have opened the entry
// of that alternate instead of making it).
TEST_F(HostileTest, AnAlternateBelongsToItsEntry) {
  const std::string tree = A("tree");
  fs::create_directory(Path("tree"));
  const std::string one = tree + "/" + std::string(100, '\xff'), two = one + "2";
  MakeFile(one, "one");
  MakeFile(two, "two");
  ASSERT_EQ(link(one.c_str(), (one + "3").c_str()), 0);
  ASSERT_EQ(link(one.c_str(), (one + "4").c_str()), 0);
  std::map<std::string, std::string> before = AlternatesByContent(tree);
  ASSERT_EQ(before.size(), 2u) << "the links of one file are one content";
  DWORD error = 0;
  std::map<std::string, std::string> listed;  // alternate by name, as the wide search lists them
  std::set<std::string> alternates;
  for (const Entry& e : FindAllW(Wide(Path("tree")) + W("\\*"), &error)) {
    if (e.alternate.empty()) continue;
    listed[e.name] = e.alternate;
    EXPECT_TRUE(alternates.insert(e.alternate).second) << e.alternate;
  }
  EXPECT_EQ(alternates.size(), 4u);
  for (const auto& [name, alternate] : listed) {  // each by its exact path, either form
    std::vector<Entry> exact =
        FindAllW(Wide(Path("tree")) + W("\\") + Wide(FromUtf8(name)), &error);
    ASSERT_EQ(exact.size(), 1u) << alternate;
    EXPECT_EQ(exact[0].alternate, alternate) << "exact search";
    exact = FindAll(tree + "\\" + alternate, &error);
    ASSERT_EQ(exact.size(), 1u) << alternate;
    EXPECT_EQ(exact[0].alternate, alternate) << "exact search by the alternate";
  }
  MakeFile(tree + "/" + before["one"], "impostor");  // made as another program makes it
  std::map<std::string, std::string> after = AlternatesByContent(tree);
  EXPECT_EQ(after["one"], before["one"]);
  EXPECT_EQ(after["two"], before["two"]);
  EXPECT_EQ(after.count("impostor"), 1u) << "reached by an alternate of its own";
  EXPECT_NE(after["impostor"], before["one"]);
  for (const Entry& e : FindAllW(Wide(Path("tree")) + W("\\*"), &error))
    EXPECT_NE(e.name, before["one"]) << "a name that is another entry's alternate is withheld";
  // A name of that form that is no entry's alternate, and one that is nearly of it, are their
  // own entries' names.
  for (const char* own : {"~0000000.000", "~ZZZZZZZ.ZZZ"}) {
    MakeFile(tree + "/" + own, own);
    File f(CreateFileA((tree + "\\" + own).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(f.ok()) << own;
    EXPECT_EQ(ReadAll(f.get()), own);
    std::vector<Entry> exact = FindAll(tree + "\\" + own, &error);
    ASSERT_EQ(exact.size(), 1u) << own;
    EXPECT_EQ(exact[0].name, own);
    EXPECT_EQ(exact[0].alternate, "") << own;
    ASSERT_EQ(unlink((tree + "/" + own).c_str()), 0);
  }
  ASSERT_EQ(unlink((tree + "/" + before["one"]).c_str()), 0);
  ASSERT_EQ(unlink(two.c_str()), 0);
  after = AlternatesByContent(tree);
  EXPECT_EQ(after["one"], before["one"]) << "after an unrelated entry went";
  EXPECT_EQ(after.size(), 1u);
}

// The system calls of this thread that `work` makes, counted in a child process traced by this
// one; -1 where no process can be traced here (the row then skips: that is the platform).
long SystemCalls(const std::function<void()>& work) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    work();
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  long calls = 0;
  for (int signal = 0;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) break;
    if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
    signal = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // the child's own, passed on
      continue;
    }
    struct __ptrace_syscall_info info {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0 &&
        info.op == PTRACE_SYSCALL_INFO_ENTRY)
      ++calls;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? calls : -1;
}

// A walk through alternate names costs what it costs through names that need none: each
// folder read once, not once more for each of its sub-folders that is entered through its
// alternate (which made a walk of 3,000 such folders quadratic). Counted in system calls.
TEST_F(HostileTest, AWalkThroughAlternatesReadsEachFolderOnce) {
  constexpr int kFolders = 300;
  long calls[2] = {};
  for (bool alternates : {false, true}) {
    const std::string tree = A(alternates ? "long" : "short");
    fs::create_directory(Path(alternates ? "long" : "short"));
    for (int i = 0; i < kFolders; ++i) {
      const std::string folder =
          tree + "/" + (alternates ? std::string(100, '\xff') : "d") + std::to_string(i);
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      MakeFile(folder + "/f", "x");
    }
    calls[alternates] = SystemCalls([&] {
      uint64_t bytes = 0;
      if (!Walk(tree, &bytes) || bytes != kFolders) _exit(3);
    });
    if (calls[alternates] < 0) GTEST_SKIP() << "no process can be traced here";
  }
  EXPECT_LE(calls[1], calls[0] + calls[0] / 10 + 20) << "with short names: " << calls[0];
}

// ---- Two entries exchanged -------------------------------------------------------------------
// Exchanges two entries (renameat2 with RENAME_EXCHANGE) on a thread of its own, again and
// again, from its making until stop() or its end; swaps() counts the exchanges made.
class Exchanger {
 public:
  Exchanger(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {}
  ~Exchanger() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long swaps() const { return swaps_.load(); }

 private:
  void run() {
    while (!stop_.load())
      if (syscall(SYS_renameat2, AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), 2 /* exchange */) == 0)
        ++swaps_;
  }
  const std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_{[this] { run(); }};  // last: started once the rest is made
};

// ---- A folder swapped for a link ------------------------------------------------------------

// Walks `folder` as the plug-in does: every entry, each folder but a reparse point entered
// while its parent's search is open. Adds the bytes of its files; false when a search failed.
bool Walk(const std::string& folder, uint64_t* bytes) {
  WIN32_FIND_DATAA r;
  Search search(FindFirstFileA((folder + "\\*.*").c_str(), &r));
  if (!search.ok()) return false;
  do {
    std::string name = r.cAlternateFileName[0] ? r.cAlternateFileName : r.cFileName;
    if (!(r.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *bytes += Join(r.nFileSizeHigh, r.nFileSizeLow);
      continue;
    }
    if (name == "." || name == ".." || (r.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    if (!Walk(folder + "\\" + name, bytes)) return false;
  } while (FindNextFileA(search.get(), &r));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// While another thread swaps a folder and a link to a folder outside the tree (renameat2 with
// RENAME_EXCHANGE), no walk of the tree counts what lies outside it: a link found where a
// folder was listed is not entered. Each folder holds a sub-folder first, so that the first
// folder entered under each is raced too.
TEST_F(HostileTest, AWalkNeverEntersALinkSwappedInForAFolder) {
  Write("tree/d/sub/one", "1");
  Write("tree/d/two", "22");
  Write("outside/sub/big", "");
  fs::resize_file(Path("outside/sub/big"), 1 << 30);  // sparse: one of its bytes tells
  fs::create_directory_symlink(Path("outside"), Path("tree/l"));
  const std::string tree = A("tree");
  const std::string d = A("tree/d"), l = A("tree/l");
  Exchanger swapper(d, l);
  int walks = 0, wrong = 0, failed = 0;
  bool bounded = Within(std::chrono::seconds(120), [&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (walks < 500 || (walks < 5000 && std::chrono::steady_clock::now() < until)) {
      uint64_t bytes = 0;
      if (!Walk(tree, &bytes)) ++failed;
      if (bytes >= (1u << 30)) ++wrong;
      ++walks;
    }
  });
  swapper.stop();
  ASSERT_TRUE(bounded) << "the walks did not end in time";
  EXPECT_GE(walks, 500);
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_EQ(wrong, 0) << "of " << walks << " walks (" << failed << " failed)";
  std::cout << "[ race     ] " << walks << " walks, " << swapper.swaps() << " swaps: " << failed
            << " failed, " << wrong << " wrong\n";
}

// The kinds one listing gives, by name: a folder, a link (to a folder or not), anything else.
enum class Kind { kFolder, kLink, kOther };
Kind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kFolder : Kind::kOther;
}

// Lists `folder` as a walk does, entering each plain folder it reports with a search of its
// own while the listing goes on; the kind of each entry, or false when the listing failed.
bool ListAsAWalk(const std::string& folder, std::map<std::string, Kind>* kinds) {
  WIN32_FIND_DATAA r;
  Search search(FindFirstFileA((folder + "\\*").c_str(), &r));
  if (!search.ok()) return false;
  do {
    std::string name = r.cFileName;
    (*kinds)[name] = KindOf(r.dwFileAttributes);
    if (name == "." || name == ".." || KindOf(r.dwFileAttributes) != Kind::kFolder) continue;
    WIN32_FIND_DATAA inner;
    Search below(FindFirstFileA((folder + "\\" + name + "\\*").c_str(), &inner));
  } while (FindNextFileA(search.get(), &r));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// A search reads its folder's names as it opens (one batch holds a small folder's) and takes
// each entry's status as it reaches it: entries exchanged in between (renameat2 with
// RENAME_EXCHANGE) keep the kinds the folder held when it was read, a folder and a link to a
// folder, a file and a folder, whatever the later status says.
TEST_F(HostileTest, EntriesExchangedAfterTheFolderWasReadKeepTheirListedKinds) {
  for (const char* name : {"f/d/x", "f/p", "f/e/x", "outside/x"}) Write(name, "12345");
  fs::create_directory_symlink(Path("outside"), Path("f/l"));
  WIN32_FIND_DATAA r;
  Search search(FindFirstFileA((A("f") + "\\*").c_str(), &r));
  ASSERT_TRUE(search.ok());
  for (auto [one, other] : {std::pair{"f/d", "f/l"}, std::pair{"f/p", "f/e"}})
    ASSERT_EQ(syscall(SYS_renameat2, AT_FDCWD, A(one).c_str(), AT_FDCWD, A(other).c_str(), 2), 0);
  std::map<std::string, DWORD> listed;
  do listed[r.cFileName] = r.dwFileAttributes;
  while (FindNextFileA(search.get(), &r));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  const DWORD kLinkToFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD kKind = kLinkToFolder | FILE_ATTRIBUTE_ARCHIVE;
  EXPECT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed["d"] & kKind, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(listed["l"] & kKind, kLinkToFolder);
  EXPECT_EQ(listed["p"] & kKind, DWORD(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(listed["e"] & kKind, DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

// A listing is the folder at one moment, as Windows reads names and kinds together: while
// another thread exchanges a folder and a link to a folder (renameat2 with RENAME_EXCHANGE),
// each listing shows one of the two names as a folder and the other as a link, never both as
// folders (a walk would count one folder twice) or both as links (it would count none). The
// plain folders listed with them are entered as a walk enters them, so that the entries after
// the first one entered are raced too.
TEST_F(HostileTest, AListingGivesEachEntrysKindAsItWasListed) {
  for (const char* name : {"f/a0/x", "f/a1/x", "f/d/x", "f/a2/x", "outside/x"}) Write(name, "1");
  fs::create_directory_symlink(Path("outside"), Path("f/l"));
  const std::string folder = A("f"), d = A("f/d"), l = A("f/l");
  Exchanger swapper(d, l);
  int listings = 0, wrong = 0, failed = 0;
  bool bounded = Within(std::chrono::seconds(120), [&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listings < 500 || (listings < 20000 && std::chrono::steady_clock::now() < until)) {
      ++listings;
      std::map<std::string, Kind> kinds;
      if (!ListAsAWalk(folder, &kinds)) {
        ++failed;
        continue;
      }
      bool one = kinds.count("d") && kinds.count("l");
      if (!one || kinds["d"] == kinds["l"] || kinds["d"] == Kind::kOther ||
          kinds["l"] == Kind::kOther)
        ++wrong;
    }
  });
  swapper.stop();
  ASSERT_TRUE(bounded) << "the listings did not end in time";
  EXPECT_GE(listings, 500);
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_EQ(failed, 0) << "of " << listings << " listings";
  EXPECT_EQ(wrong, 0) << "of " << listings << " listings (" << failed << " failed)";
  std::cout << "[ race     ] " << listings << " listings, " << swapper.swaps()
            << " swaps: " << failed << " failed, " << wrong << " wrong\n";
}

// ---- A FIFO whose writer waits --------------------------------------------------------------

// Opening a FIFO is refused from what it is, before anything opens it: a writer that waits in
// open(2) for a reader still waits afterwards, and its data reaches the reader it waited for.
TEST_F(HostileTest, RefusingAFifoNeverReleasesItsWriter) {
  const std::string fifo = A("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {  // waits for a reader, then writes; killed by SIGPIPE if it has none
    alarm(20);
    int fd = open(fifo.c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, "data", 4) == 4 ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer waits in open(2)
  for (DWORD access :
       {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE), DWORD(GENERIC_READ | GENERIC_WRITE)}) {
    SetLastError(0);
    File f(CreateFileA(fifo.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(f.ok()) << access;
    EXPECT_EQ(GetLastError(), 1920u) << access;  // ERROR_CANT_ACCESS_FILE
    File w(CreateFileW(Wide(Path("fifo")).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(w.ok()) << access;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer was released";
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // the reader it waits for
  ASSERT_GE(reader, 0);
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  char got[8] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 4);
  close(reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's write failed";
}

// Without /proc an open cannot reach exactly the entry it looked at: a name may be a FIFO by
// the time it is opened, and opening it would release the writer that waits there. So an entry
// that exists is then not opened at all (ERROR_ACCESS_DENIED), while another thread swaps it
// with a FIFO whose writer waits, 1,000 times; a file is still made anew. In a mount namespace
// of its own with /proc covered, which needs root.
TEST_F(HostileTest, WithoutProcNoOpenReleasesAFifosWriter) {
  if (geteuid() != 0) GTEST_SKIP() << "covering /proc in a namespace of its own needs root";
  const std::string file = A("file"), fifo = A("fifo");
  Write("file", "abc");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string stable = A("fifo-writer");
  ASSERT_EQ(link(fifo.c_str(), stable.c_str()), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(120);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
      _exit(3);
    int released = 0, opened = 0, denied = 0;
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop)
        syscall(SYS_renameat2, AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), 2 /* EXCHANGE */);
    });
    for (int round = 0; round < 1000; ++round) {
      // A writer waits for a reader on the FIFO, by a name of its own that is never swapped.
      pid_t writer = fork();
      if (writer == 0) {
        alarm(10);
        _exit(open(stable.c_str(), O_WRONLY) >= 0 ? 0 : 1);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      for (const std::string& name : {file, fifo}) {
        File f(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
        if (f.ok()) ++opened;
        if (!f.ok() && GetLastError() == ERROR_ACCESS_DENIED) ++denied;
      }
      int status;
      if (waitpid(writer, &status, WNOHANG) == writer) ++released;
      kill(writer, SIGKILL);
      waitpid(writer, &status, 0);
    }
    stop = true;
    swapper.join();
    File made(
        CreateFileA((file + ".new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    std::printf("[ NOTE ] without /proc: %d opened, %d denied, %d writers released\n", opened,
                denied, released);
    fflush(stdout);
    EndChild(released == 0 && opened == 0 && denied > 0 && made.ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer was released, or an entry opened";
}

// An attribute query opens nothing: a lease another program holds on a file is never broken
// by asking for the file's attributes, its compressed size or its find record, which is all the
// file facts ask (opened, even for reading only, the file would call the lease holder back).
TEST_F(HostileTest, AttributeQueriesBreakNoLease) {
  Write("leased.txt", "leased");
  const std::string path = A("leased.txt");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {  // takes a write lease and counts the calls back until released
    alarm(30);
    static volatile sig_atomic_t breaks = 0;
    struct sigaction counting = {};
    counting.sa_handler = [](int) { breaks = breaks + 1; };
    sigaction(SIGIO, &counting, nullptr);
    int fd = open(path.c_str(), O_RDONLY);
    char c = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    while (read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    c = static_cast<char>(breaks > 100 ? 100 : breaks);
    _exit(write(ready[1], &c, 1) == 1 ? 0 : 2);
  }
  char leased = 'n';
  ASSERT_EQ(read(ready[0], &leased, 1), 1);
  if (leased == 'y') {
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(GetFileAttributesA(path.c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE));
      DWORD high = 0;
      EXPECT_NE(GetCompressedFileSizeA(path.c_str(), &high), INVALID_FILE_SIZE);
      WIN32_FIND_DATAA r;
      Search exact(FindFirstFileA(path.c_str(), &r));
      EXPECT_TRUE(exact.ok());
    }
  }
  char c = 'x';
  ASSERT_EQ(write(release[1], &c, 1), 1);
  char breaks = 0;
  bool told = read(ready[0], &breaks, 1) == 1;
  int status = 0;
  waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  if (leased != 'y') GTEST_SKIP() << "no lease can be taken here";
  ASSERT_TRUE(told);
  EXPECT_EQ(breaks, 0) << "the lease holder was called back";
}

// The same for a FIFO whose writer waits for a reader: while another thread exchanges a name
// between the FIFO and a plain file (renameat2 with RENAME_EXCHANGE), so that a query that
// opened the entry after taking its status would open the FIFO, no query of that name, of any
// of the calls the file facts make, ever releases the writer. Each writer released is counted
// and replaced.
TEST_F(HostileTest, AttributeQueriesNeverReleaseAFifosWriter) {
  const std::string fifo = A("fifo"), name = A("x"), other = A("y");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(link(fifo.c_str(), name.c_str()), 0);
  Write("y", "plain");
  auto startWriter = [&] {
    pid_t writer = fork();
    if (writer == 0) {  // waits in open(2) for a reader, which it must never get
      alarm(60);
      int fd = open(fifo.c_str(), O_WRONLY);
      _exit(fd >= 0 ? 0 : 1);
    }
    return writer;
  };
  pid_t writer = startWriter();
  ASSERT_GT(writer, 0);
  Exchanger swapper(name, other);
  long calls = 0;
  int released = 0;
  bool bounded = Within(std::chrono::seconds(120), [&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (calls < 100000 || (calls < 300000 && std::chrono::steady_clock::now() < until)) {
      for (const std::string& path : {name, other}) {
        GetFileAttributesA(path.c_str());
        DWORD high = 0;
        GetCompressedFileSizeA(path.c_str(), &high);
        WIN32_FIND_DATAA r;
        Search exact(FindFirstFileA(path.c_str(), &r));
        calls += 3;
      }
      int status = 0;
      if (waitpid(writer, &status, WNOHANG) == writer) {
        ++released;
        writer = startWriter();
      }
    }
  });
  swapper.stop();
  ASSERT_TRUE(bounded) << "the queries did not end in time";
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the last writer was released";
  kill(writer, SIGKILL);
  waitpid(writer, &status, 0);
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_EQ(released, 0) << "writers released in " << calls << " queries";
  std::cout << "[ race     ] " << calls << " queries, " << swapper.swaps() << " swaps: " << released
            << " writers released\n";
}

// ---- Other programs' locks ------------------------------------------------------------------

// What a second process does with a whole-file lock of `kind` on `path`: takes it and holds it
// while `hold` runs in this one (true: it was taken), or tries to take it, without waiting,
// while this process holds the file open (true: it was taken).
enum class LockKind { kPosixShared, kPosixExclusive, kFlockShared, kFlockExclusive };

bool OtherProcessLocks(const std::string& path, LockKind kind, const std::function<void()>& hold) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return false;
  pid_t other = fork();
  if (other < 0) return false;
  if (other == 0) {
    alarm(20);
    bool exclusive = kind == LockKind::kPosixExclusive || kind == LockKind::kFlockExclusive;
    int fd = open(path.c_str(), exclusive ? O_RDWR : O_RDONLY);
    bool taken = false;
    if (kind == LockKind::kPosixShared || kind == LockKind::kPosixExclusive) {
      struct flock whole = {};  // l_start 0, l_len 0: the whole file, as lockf takes it
      whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
      whole.l_whence = SEEK_SET;
      taken = fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0;
    } else {
      taken = fd >= 0 && flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    }
    char c = taken ? '1' : '0';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) < 0) _exit(2);
    _exit(taken ? 0 : 1);
  }
  char taken = '0';
  bool told = read(ready[0], &taken, 1) == 1;
  if (told) hold();
  char c = 'x';
  if (write(release[1], &c, 1) != 1) told = false;
  int status = 0;
  waitpid(other, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  return told && taken == '1';
}

// Share modes stand apart from the whole-file locks other programs take with lockf, fcntl and
// flock: on Windows byte-range locks neither refuse an open nor are refused by one. While
// another process holds such a lock every open still succeeds, and while this one holds the
// file open (sharing nothing) another process still takes any such lock at once.
TEST_F(HostileTest, ShareModesNeitherMeetNorStopOtherProgramsLocks) {
  Write("lk.txt", "locked");
  const std::string path = A("lk.txt");
  const LockKind kinds[] = {LockKind::kPosixShared, LockKind::kPosixExclusive,
                            LockKind::kFlockShared, LockKind::kFlockExclusive};
  for (LockKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    bool taken = OtherProcessLocks(path, kind, [&] {
      for (DWORD access :
           {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE), DWORD(GENERIC_READ | GENERIC_WRITE)})
        for (DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)}) {
          File f(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
          EXPECT_TRUE(f.ok()) << access << " " << share << ": error " << GetLastError();
        }
    });
    EXPECT_TRUE(taken);
    File held(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr));
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(OtherProcessLocks(path, kind, [] {})) << "refused while this process holds it";
  }
}

// ---- A folder that loses its search right ---------------------------------------------------

using PermissionsTest = PlatformTest;

// A folder whose search right is taken while it is listed: the status of its entries can no
// longer be had, and the search says so, the same way every time it is asked, never ending as
// if the folder were done and never with an entry of made-up figures. (Windows checks the
// right to list when the search opens, and lists on; this layer cannot.)
TEST_F(PermissionsTest, ASearchThatLosesItsFolderSearchRightFailsEveryTime) {
  if (Privileged()) GTEST_SKIP() << "root enters every folder";
  for (int i = 0; i < 20; ++i) Write("f/file" + std::to_string(i), "x");
  WIN32_FIND_DATAA r;
  Search search(FindFirstFileA((A("f") + "\\*").c_str(), &r));
  ASSERT_TRUE(search.ok());
  ASSERT_EQ(chmod(A("f").c_str(), 0600), 0);
  int entries = 0;
  std::vector<DWORD> errors;
  for (int i = 0; i < 40; ++i) {
    if (FindNextFileA(search.get(), &r)) {
      EXPECT_TRUE(errors.empty()) << "an entry after a failure: " << r.cFileName;
      ++entries;
    } else {
      errors.push_back(GetLastError());
    }
  }
  chmod(A("f").c_str(), 0700);
  EXPECT_LT(entries, 21);
  ASSERT_FALSE(errors.empty());
  for (DWORD error : errors) EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
}

// The same as a race: while another thread takes the folder's search right and gives it back,
// each listing of it either ends with ERROR_NO_MORE_FILES having given every entry, or fails
// and then fails the same way whenever asked on; none ends early as if the folder were done.
TEST_F(PermissionsTest, ARaceForTheSearchRightNeverEndsAListingEarly) {
  if (Privileged()) GTEST_SKIP() << "root enters every folder";
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) Write("f/file" + std::to_string(i), "x");
  const std::string folder = A("f"), pattern = A("f") + "\\*";
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (bool open = false; !stop.load(); open = !open) {
      chmod(folder.c_str(), open ? 0700 : 0600);
      std::this_thread::sleep_for(std::chrono::microseconds(open ? 1000 : 300));
    }
    chmod(folder.c_str(), 0700);
  });
  int walks = 0, whole = 0, failed = 0, wrong = 0;
  bool bounded = Within(std::chrono::seconds(120), [&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (walks < 500 || (walks < 5000 && std::chrono::steady_clock::now() < until)) {
      ++walks;
      WIN32_FIND_DATAA r;
      Search search(FindFirstFileA(pattern.c_str(), &r));
      if (!search.ok()) {
        ++failed;
        continue;
      }
      int entries = 1;
      while (FindNextFileA(search.get(), &r)) ++entries;
      DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) {
        ++(entries == kFiles + 2 ? whole : wrong);
        continue;
      }
      ++failed;
      for (int again = 0; again < 3; ++again)
        if (FindNextFileA(search.get(), &r) || GetLastError() != error) ++wrong;
    }
  });
  stop = true;
  toggler.join();
  ASSERT_TRUE(bounded) << "the listings did not end in time";
  EXPECT_GE(walks, 500);
  EXPECT_EQ(wrong, 0) << "of " << walks << " listings (" << whole << " whole, " << failed
                      << " failed)";
  std::cout << "[ race     ] " << walks << " listings: " << whole << " whole, " << failed
            << " failed, " << wrong << " wrong\n";
}
}  // namespace
}  // namespace qvk::conformance
