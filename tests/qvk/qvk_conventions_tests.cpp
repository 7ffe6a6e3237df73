// End-to-end tests of qvk: the conventions of the tools beside it. No arguments print the short
// help (the demo runs only when asked for); --version names the tool's and the plug-in's
// versions; the progress line fits the terminal and the output after Ctrl-C starts on a clean
// line.
#include <algorithm>

#include "tests/qvk/run_qvk.h"

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace {

using namespace qvkrun;

// The README: "`qvk` alone prints the same help as `qvk --help`".
TEST(QvkConventions, NoArgumentsPrintTheHelpNotTheDemo) {
  const Outcome r = Qvk({});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Qvk({"--help"}).out);
  EXPECT_NE(r.out.find("qvk demo"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("$ qvk size"), std::string::npos) << r.out;  // no demo ran
}

// What depends on the system is said once, in qvk --help, and in no command's own help.
TEST(QvkConventions, TheFiguresBySystemAreSaidOnceInTheMainHelp) {
  const std::string block = "Figures that depend on the system:";
  const Outcome main = Qvk({"--help"});
  EXPECT_NE(main.out.find(block), std::string::npos) << main.out;
  EXPECT_EQ(main.out.find(block), main.out.rfind(block));
  for (const std::string& command : Commands()) {
    const Outcome help = Qvk({command, "--help"});
    EXPECT_EQ(help.exit, 0) << command;
    EXPECT_EQ(help.out.find(block), std::string::npos) << command << "\n" << help.out;
  }
}

// The README as this program reaches it (under Wine through the Z: drive).
std::string Readme() {
  std::string path = QVK_README_MD;
  if (qvktest::onWindows()) {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return qvktest::readFile(path);
}

// The README's table of commands has a row for each command qvk --help lists, and no other.
TEST(QvkConventions, TheReadmeTableHasEveryCommand) {
  const std::string readme = Readme();
  ASSERT_FALSE(readme.empty()) << QVK_README_MD;
  std::set<std::string> rows;
  for (size_t at = readme.find("\n| `qvk "); at != std::string::npos;
       at = readme.find("\n| `qvk ", at + 1)) {
    const size_t name = at + 8;  // past "\n| `qvk "
    const std::string word = readme.substr(name, readme.find_first_of(" `", name) - name);
    if (word.rfind("--", 0) != 0) rows.insert(word);
  }
  const std::vector<std::string> commands = Commands();
  EXPECT_EQ(rows, std::set<std::string>(commands.begin(), commands.end()));
}

// Sentences of the README and the tests that show them: a sentence reworded there fails here
// until the test is looked at again.
TEST(QvkConventions, TheReadmeSaysWhatTheTestsShow) {
  std::string flat;
  for (char c : Readme()) {
    const bool space = c == ' ' || c == '\n' || c == '\r';
    if (!(space && !flat.empty() && flat.back() == ' ')) flat += space ? ' ' : c;
  }
  const std::pair<const char*, const char*> sentences[] = {
      {"`qvk` alone prints the same help as `qvk --help`", "NoArgumentsPrintTheHelpNotTheDemo"},
      {"`qvk --help` alone says which figures depend on the system",
       "TheFiguresBySystemAreSaidOnceInTheMainHelp"},
      {"the walk (`size`) cannot enter a folder past it (it counts every file it finds in a folder "
       "it enters, whatever the length of the file's full path)",
       "QvkLongPath.TheWalkCountsAFileWhosePathIsPastTheLimit"},
      {"a file of 1,000 bytes answers 1,000, though it takes a block of 4,096",
       "QvkInfo.TheCompressedLengthOfAPlainFileIsItsLength"},
      {"natively the DOS hidden attribute that Samba keeps in `user.DOSATTRIB` is not read",
       "QvkHidden.NativelyTheDosAttributeIsNotRead"},
      {"each folder's identity (device and inode natively, volume and file index on Windows) is "
       "checked before and after it is listed, and a folder that changed is not followed",
       "QvkListTree.AFolderSwappedForALinkIsNeverListedThroughIt"},
      {"every failed allocation ends qvk with `qvk: out of memory` and exit 1",
       "QvkOutOfMemory.EveryFailedAllocationEndsAsOutOfMemory"},
      {"The same commit and toolchain make the same zip, byte for byte", "release_reproducible"},
  };
  for (const auto& [sentence, test] : sentences)
    EXPECT_NE(flat.find(sentence), std::string::npos)
        << "README.md no longer says (shown by " << test << "): " << sentence;
}

// The tool's version is the project's; the plug-in's is what its file says (on Windows its
// version resource, when it has one), with the interface version it announced to the host.
TEST(QvkConventions, VersionOfTheToolAndThePlugin) {
  const Outcome r = Qvk({"--version"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string plugin = "QVKFiles.so " QVK_VERSION " (built with this qvk)";
#if defined(_WIN32)
  const std::string qvk = QvkPath();
  const std::wstring dll =
      (std::filesystem::path(std::u8string(qvk.begin(), qvk.end())).parent_path() / L"QVKFiles.dll")
          .wstring();
  DWORD ignored = 0;
  plugin = GetFileVersionInfoSizeW(dll.c_str(), &ignored) ? "QVKFiles.dll " QVK_VERSION
                                                            " (its version resource)"
                                                          : "QVKFiles.dll (no version resource)";
#endif
  EXPECT_EQ(r.out, "qvk " QVK_VERSION "\n" + plugin + ", plug-in interface version 8\n");
}

#if !defined(_WIN32)
// What a run of qvk on a pseudo-terminal of 40 columns showed there, Ctrl-C typed into it once
// qvk holds at its third yield.
struct TerminalRun {
  std::string seen;
  bool typed = false;
  int status = 0;
};

TerminalRun OnTerminal(const std::vector<std::string>& args) {
  TerminalRun run;
  TempDir logs;
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 40;
  const std::string exe = QvkPath(), out = logs / "out";
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  EXPECT_GE(pid, 0);
  if (pid < 0) return run;
  if (pid == 0) {
    const int file = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    dup2(file, 1);
    setenv("QVK_TEST_HOLD_AT_YIELD", "3", 1);
    setenv("QVK_CHECK_LEAKS", "1", 1);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // qvk has ended
      run.seen.append(buffer, size_t(n));
    }
    if (!run.typed && run.seen.find("holding at yield") != std::string::npos) {
      const char interrupt = '\x03';  // Ctrl-C, as typed
      EXPECT_EQ(::write(master, &interrupt, 1), 1);
      run.typed = true;
    }
  }
  waitpid(pid, &run.status, 0);
  ::close(master);
  return run;
}

// Every row the progress drew fits in 40 columns, the echoed "^C" too: no redraw wrapped; the
// progress was shown, and the last line starts a clean row.
void ExpectFitsAndEndsClean(const std::string& seen, const std::string& folder,
                            const std::string& progress) {
  const std::string hold = "qvk: holding at yield 3 for an interrupt\r\n";  // a test hook's
  const size_t held = seen.find(hold);
  ASSERT_NE(held, std::string::npos);
  const std::string shown = seen.substr(0, held) + seen.substr(held + hold.size());
  const std::string last = "qvk: measuring '" + folder + "' was cancelled\r\n";
  ASSERT_GE(shown.size(), last.size());
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last) << shown;
  const std::string before = shown.substr(0, shown.size() - last.size());
  size_t column = 0;
  for (char c : before) {
    column = c == '\r' || c == '\n' ? 0 : column + 1;
    EXPECT_LE(column, 39u) << shown;
  }
  EXPECT_NE(before.find(progress), std::string::npos) << shown;
  // The last line starts a clean row: the progress line and the "^C" were blanked first.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), '\r') << shown;
  const size_t blankStart = before.find_last_of("\r\n", before.size() - 2);
  const std::string blank = before.substr(blankStart + 1, before.size() - blankStart - 2);
  EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << shown;
  EXPECT_GE(blank.size(), 2u);
}
#endif

// A real terminal of 40 columns (natively a pseudo-terminal; a Windows program under Wine has
// none to test with): the progress line of size, and of size --each, is cut to fit with room
// for the "^C" the terminal echoes, and after Ctrl-C (the interrupt character typed into the
// terminal) the line is cleared before the last line is written.
TEST(QvkProgress, FitsTheTerminalAndEndsOnACleanLineAfterCtrlC) {
#if defined(_WIN32)
  GTEST_SKIP() << "no pseudo-terminal for a Windows program";
#else
  TempDir d;
  for (int i = 0; i < 12; ++i) {
    const std::string sub = d / qvktest::numbered("folder-with-a-long-name-", i);
    qvktest::makeDir(sub);
    qvktest::writeFile(qvktest::join(sub, "x"), "1234");
  }
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"size", d.path()}, "measuring: "},
      {{"size", "--each", d.path()}, "measuring 1 of 12, "},
  };
  for (const auto& [args, progress] : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const TerminalRun run = OnTerminal(args);
    const std::string& seen = run.seen;
    ASSERT_TRUE(run.typed) << seen;
    EXPECT_EQ(WEXITSTATUS(run.status), 130) << seen;
    EXPECT_NE(seen.find("^C"), std::string::npos) << seen;  // the terminal echoed it
    ExpectFitsAndEndsClean(seen, d.path(), progress);
  }
#endif
}

}  // namespace
