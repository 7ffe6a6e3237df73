// End-to-end tests of qvk: nothing lost or harmed is reported as success. A source that is not
// a regular file is refused before anything is opened; a copy takes the permissions cp gives;
// the checks before a copy and its writing agree on a name; output that cannot be written is
// an error; JSON is valid whatever the names.
//
// Sections: not a regular file; the permissions of a copy; the name of the target; output that
// cannot be written; names that are not UTF-8.
#include <algorithm>

#include "tests/qvk/run_qvk.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#endif

namespace {

using namespace qvkrun;

// ---- Not a regular file ---------------------------------------------------------------------
// A FIFO, a device and (natively) a socket and a file of /proc: copy, dump and info refuse each
// before they open it, so nothing waits on a FIFO and none of its data is consumed; nothing is
// created. Every run has a time limit, so a run that blocks fails instead of hanging.
TEST(QvkNotRegular, RefusedBeforeAnythingIsOpenedOrCreated) {
  TempDir d;
  const std::string fifo = d / "fifo", copy = d / "copy";
  MakeFifo(fifo);
  const RemovedFirst removed{fifo};
  const std::string device = d / "device";
  const RemovedFirst removedDevice{device};
  std::vector<std::string> sources{fifo};
  if (MakeNullDevice(device)) sources.push_back(device);  // as root; the FIFO and socket otherwise
#if !defined(_WIN32)
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // data waiting in the FIFO
  ASSERT_GE(held, 0);
  ASSERT_EQ(::write(held, "data", 4), 4);
  const std::string socketPath = d / "socket";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sources.push_back(socketPath);
  sources.push_back("/proc/cpuinfo");  // a regular file whose length, 0, is not its contents
#endif
  const std::pair<std::string, std::string> commands[] = {
      {"copy", "cannot copy"}, {"dump", "cannot dump"}, {"info", "cannot examine"}};
  for (const std::string& source : sources) {
    for (const auto& [command, what] : commands) {
      SCOPED_TRACE(command + " " + source);
      std::vector<std::string> args{command, source};
      if (command == "copy") args.push_back(copy);
      const Outcome r = QvkWith(args, Within(60));
      EXPECT_EQ(r.exit, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "qvk: " + what + " '" + source + "': not a regular file\n");
      EXPECT_FALSE(qvktest::exists(copy));
    }
  }
#if !defined(_WIN32)
  char back[8] = {};
  EXPECT_EQ(::read(held, back, sizeof back), 4);
  EXPECT_EQ(std::string(back), "data");
  ::close(held);
  ::close(sock);
#endif
}

// Under Wine, which shows /proc as regular files of length 0, the copy reads one byte past the
// length and fails when one comes, rather than report 0 bytes copied (natively such a file is
// refused above).
TEST(QvkNotRegular, AFileLongerThanItsLengthIsNotReportedAsCopied) {
  if (!qvktest::onWindows()) GTEST_SKIP() << "natively /proc is refused before it is opened";
  TempDir d;
  const Outcome r = QvkWith({"copy", "Z:\\proc\\cpuinfo", d / "copy"}, Within(60));
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "qvk: cannot copy to '" + (d / "copy") +
                "': 'Z:\\proc\\cpuinfo' holds more bytes than its length of 0 (it grew while "
                "it was copied, or it is not a regular file); the partial copy was removed\n");
  EXPECT_FALSE(qvktest::exists(d / "copy"));
}

// ---- The permissions of a copy --------------------------------------------------------------
// As cp: a replaced file keeps its own permissions, a new copy takes the source's less the
// umask. The file is written where only its owner may read it until it is in place.
TEST(QvkCopyPermissions, ReplacingKeepsTheTargetsANewCopyTakesTheSources) {
  if (qvktest::onWindows()) GTEST_SKIP() << "Windows keeps no modes";
  struct Case {
    int umask;
    unsigned source;
    unsigned existing;  // 0: no target yet
    unsigned expected;
  };
  const Case cases[] = {
      {022, 0755, 0, 0755},    {077, 0755, 0, 0700},    {022, 0640, 0, 0640},
      {022, 0644, 0600, 0600}, {022, 0600, 0644, 0644}, {077, 0755, 0751, 0751},
  };
  for (const Case& c : cases) {
    for (const bool intoFolder : {false, true}) {  // DST named, or a folder to copy into
      SCOPED_TRACE(::testing::PrintToString(std::vector<unsigned>{c.source, c.existing}) +
                   (intoFolder ? " into a folder" : ""));
      TempDir d;
      qvktest::writeFile(d / "src", "new contents");
      SetMode(d / "src", c.source);
      qvktest::makeDir(d / "into");
      const std::string target = intoFolder ? qvktest::join(d / "into", "src") : d / "dst";
      std::vector<std::string> args{"copy", d / "src", intoFolder ? d / "into" : target};
      if (c.existing) {
        qvktest::writeFile(target, "old");
        SetMode(target, c.existing);
        args.push_back("--force");
      }
      Options o;
      o.umask = c.umask;
      const Outcome r = QvkWith(args, o);
      ASSERT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(qvktest::readFile(target), "new contents");
      EXPECT_EQ(ModeOf(target), c.expected);
    }
  }
}

// A replaced file keeps its set-user-ID, set-group-ID and sticky bits, as cp's does (root may
// set them on a file of its own; anyone the sticky bit).
TEST(QvkCopyPermissions, ReplacingKeepsTheTargetsSpecialBits) {
  if (qvktest::onWindows()) GTEST_SKIP() << "Windows keeps no modes";
  for (const unsigned mode : {02755u, 01755u}) {
    SCOPED_TRACE(mode);
    TempDir d;
    qvktest::writeFile(d / "src", "new contents");
    SetMode(d / "src", 0644);
    qvktest::writeFile(d / "dst", "old");
    SetMode(d / "dst", mode);
    if (ModeOf(d / "dst") != mode) GTEST_SKIP() << "this user cannot set the mode";
    const Outcome r = Qvk({"copy", "--force", d / "src", d / "dst"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(qvktest::readFile(d / "dst"), "new contents");
    EXPECT_EQ(ModeOf(d / "dst"), mode);
  }
}

// ---- The name of the target -----------------------------------------------------------------
// A name with a trailing dot: Windows reads "a." as "a"; natively the name is kept as given.
// Either way the checks and the writing read the name alike: an existing "a" is never replaced
// without --force, and the source is never copied onto itself.
TEST(QvkCopyTarget, TheChecksAndTheWritingAgreeOnTheName) {
  TempDir d;
  qvktest::writeFile(d / "src", "new");
  qvktest::writeFile(d / "a", "precious");
  const Outcome r = Qvk({"copy", d / "src", d / "a."});
  EXPECT_EQ(qvktest::readFile(d / "a"), "precious");
  if (qvktest::onWindows()) {
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err,
              "qvk: cannot copy to '" + (d / "a.") + "': it exists (use --force to replace it)\n");
  } else {
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(qvktest::readFile(d / "a."), "new");
  }

  const Outcome itself = Qvk({"copy", "--force", d / "src", d / "src."});
  EXPECT_EQ(qvktest::readFile(d / "src"), "new");
  if (qvktest::onWindows()) {
    EXPECT_EQ(itself.exit, 1);
    EXPECT_EQ(itself.err,
              "qvk: cannot copy to '" + (d / "src.") + "': it is the source file itself\n");
  } else {
    EXPECT_EQ(itself.exit, 0) << itself.err;
  }

  // A target that is not a regular file is not replaced, --force or not: a FIFO and a device,
  // both the test's own, stay what they were.
  const std::string fifo = d / "fifo", device = d / "device";
  MakeFifo(fifo);
  const RemovedFirst removedFifo{fifo}, removedDevice{device};
  std::vector<std::pair<std::string, char>> targets{{fifo, 'p'}};
  if (MakeNullDevice(device)) targets.emplace_back(device, 'c');
  for (const auto& [target, kind] : targets) {
    SCOPED_TRACE(target);
    const Outcome onto = QvkWith({"copy", "--force", d / "src", target}, Within(60));
    EXPECT_EQ(onto.exit, 1);
    EXPECT_EQ(onto.err, "qvk: cannot copy to '" + target + "': not a regular file\n");
    EXPECT_TRUE(IsOfKind(target, kind));
  }
}

// A target made while the copy runs (natively the copy is stopped once its partial file is
// there) is not replaced: the copy is put in place only where no file is, and without --force
// ends with "it exists", the other file as it was and the partial copy gone.
TEST(QvkCopyTarget, ATargetMadeDuringTheCopyIsNotReplaced) {
#if defined(_WIN32)
  GTEST_SKIP() << "natively the copy is held with SIGSTOP while the target is made";
#else
  TempDir d, logs;
  qvktest::writeFile(d / "src", std::string(4 << 20, 's'));
  const std::string target = d / "dst";
  bool made = false;
  const Outcome r =
      Start({"copy", "--block", "512", d / "src", target}, Within(60), logs, [&](int pid) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(d.path(), ec))
          if (e.path().filename().string().rfind(".qvk-copy-", 0) == 0) {
            kill(pid, SIGSTOP);
            qvktest::writeFile(target, "theirs");
            made = true;
            kill(pid, SIGCONT);
            return false;
          }
        return true;
      });
  ASSERT_TRUE(made) << "the copy ended before its partial file was seen";
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qvk: cannot copy to '" + target +
                       "': it exists (use --force to replace it); the complete copy was removed\n");
  EXPECT_TRUE(qvktest::readFile(target) == "theirs") << "the copy replaced it";
  std::error_code ec;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path(), ec), {}), 2);
#endif
}

// A source that shrinks while it is copied (natively the copy is stopped once its partial file
// is there, and the source cut) is said to have shrunk, not to have stopped reading.
TEST(QvkCopySource, ASourceThatShrinksIsSaidToHaveShrunk) {
#if defined(_WIN32)
  GTEST_SKIP() << "natively the copy is held with SIGSTOP while the source is cut";
#else
  TempDir d, logs;
  const std::string src = d / "src", target = d / "dst";
  qvktest::writeFile(src, std::string(4 << 20, 's'));
  bool cut = false;
  const Outcome r = Start({"copy", "--block", "512", src, target}, Within(60), logs, [&](int pid) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(d.path(), ec))
      if (e.path().filename().string().rfind(".qvk-copy-", 0) == 0) {
        kill(pid, SIGSTOP);
        std::filesystem::resize_file(src, 1000, ec);
        cut = !ec;
        kill(pid, SIGCONT);
        return false;
      }
    return true;
  });
  ASSERT_TRUE(cut) << "the copy ended before its partial file was seen";
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("qvk: cannot copy to '" + target + "': '" + src +
                            "' shrank to 1000 bytes while it was copied (it was 4194304 when the "
                            "copy began); the partial copy was removed\n",
                        0),
            0u)
      << r.err;
  EXPECT_FALSE(qvktest::exists(target));
#endif
}

// ---- Output that cannot be written ----------------------------------------------------------
// Every write to stdout and the final flush are checked, as ls does: a full disk or a closed
// pipe natively with SIGPIPE ignored (as ls) is one line on stderr and exit 1.
TEST(QvkOutput, AFailedWriteIsAnErrorAndExit1) {
  TempDir d;
  for (int i = 0; i < 200; ++i) qvktest::writeFile(d / qvktest::numbered("file-", i), "x");
  qvktest::makeDir(d / "sub");
  const std::string file = d / "file-0", sub = d / "sub";
  const std::string full = qvktest::onWindows() ? "Z:\\dev\\full" : "/dev/full";
  const std::vector<std::string> cases[] = {
      {"list", d.path()},
      {"list", d.path(), "--json"},
      {"list", d.path(), sub},
      {"list", d.path(), "--tree", "--sort", "name"},
      {"size", d.path()},
      {"size", d.path(), "--json"},
      {"size", d.path(), sub, "--json"},
      {"size", d.path(), "--each"},
      {"size", d.path(), "--each", "--json"},
      {"info", file},
      {"info", file, "--json"},
      {"dump", file},
      {"copy", file, d / "copy"},
      {"classes"},
      {"classes", "--json"},
      {"demo"},
      {"--help"},
      {"--version"},
      {},
  };
  // Every command qvk has writes to stdout: each needs its row.
  const std::vector<std::string> commands = Commands();
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands)
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                            [&](const auto& args) { return !args.empty() && args[0] == command; }))
        << "a failed write of " << command << " is not checked";
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Options o;
    o.stdoutTo = full;
    const Outcome r = QvkWith(args, o);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "qvk: write error: No space left on device\n");
  }
  if (qvktest::onWindows()) return;  // a closed pipe ends qvk quietly there (qvk_signals_tests)
  Options closed;
  closed.stdoutClosed = true;
  const Outcome r = QvkWith({"list", d.path()}, closed);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "qvk: write error: Broken pipe\n");
}

// ---- Names that are not UTF-8 ---------------------------------------------------------------
// JSON is valid whatever a name holds: a byte that is not UTF-8 shows as U+FFFD, and the exact
// bytes are kept beside in hex. Windows passes names as UTF-16, so there only the system's own
// stand-in for such a byte reaches qvk. Natively the Win32 layer shows the plug-in each byte a
// Windows name cannot hold as the character U+F000 + the byte; qvk shows, lists and copies the
// real name, quoted as ls quotes it.
#if !defined(_WIN32)
std::string Hex(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char t[3];
    std::snprintf(t, sizeof t, "%02x", c);
    hex += t;
  }
  return hex;
}
#endif

TEST(QvkJson, ValidWhateverTheNamesWithTheExactBytesBeside) {
  TempDir d;
#if defined(_WIN32)
  const std::string unix = UnixPath(d.path());
  RunLinux("mkdir '" + unix + "/d'$(printf '\\377') && touch '" + unix +
           "/d'$(printf '\\377')/n$(printf '\\377')l");
  const std::string shown = d / "d\xEF\xBF\xBD";  // as Wine shows it
  const Json list = ParsedOut(Qvk({"list", shown, "--json"}));
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["name"], "n\xEF\xBF\xBDl");
#else
  const std::string folder = d / "d\xff", file = qvktest::join(folder, "n\xffl");
  const std::string lossyFolder = d / "d\xEF\xBF\xBD";
  qvktest::makeDir(folder);
  qvktest::writeFile(file, "xyz");
  // The walk and the file facts take 8-bit paths alone: in a code page other than UTF-8 the
  // layer's U+F0FF has no form there, and neither reaches the file, as on Windows.
  const bool eightBitNamesIt = qvktest::systemCodePage() == 65001;
  const Outcome size = Qvk({"size", folder, "--json"});
  if (eightBitNamesIt) {
    ASSERT_EQ(size.exit, 0) << size.err;
    const Json s = ParsedOut(size);
    EXPECT_EQ(s["Directory"], lossyFolder);
    EXPECT_EQ(s["Directory_bytes"], Hex(folder));
    EXPECT_EQ(s["FilesCount"], 1);
  } else {
    EXPECT_EQ(size.exit, 1) << size.out;
  }

  const Outcome info = Qvk({"info", file, "--json"});
  ASSERT_EQ(info.exit, 0) << info.err;
  const Json i = ParsedOut(info);
  EXPECT_EQ(i["path"], qvktest::join(lossyFolder, "n\xEF\xBF\xBDl"));
  EXPECT_EQ(i["path_bytes"], Hex(file));
  EXPECT_EQ(i["LogicalFileDataLengthQVK"], eightBitNamesIt ? 3 : 0);
  const Outcome infoText = Qvk({"info", file});
  EXPECT_EQ(
      infoText.out.rfind("file                         '" + folder.substr(0, folder.size() - 1) +
                             "'$'\\377''/n'$'\\377''l'\n",
                         0),
      0u)
      << infoText.out;

  const Outcome list = Qvk({"list", folder, "--json"});
  ASSERT_EQ(list.exit, 0) << list.err;
  const Json l = ParsedOut(list);
  ASSERT_EQ(l.size(), 1u) << l;
  EXPECT_EQ(l[0]["name"], "n\xEF\xBF\xBDl");
  EXPECT_EQ(l[0]["name_bytes"], "6eff6c");
  EXPECT_EQ(l[0]["size"], 3);
  const Outcome text = Qvk({"list", folder});
  EXPECT_NE(text.out.find("  'n'$'\\377''l'\n"), std::string::npos) << text.out;
#endif
}

#if !defined(_WIN32)
// Copies under a name of bytes that are no text, and into a folder under the source's own name.
TEST(QvkJson, CopiesUnderNamesOfBytesThatAreNoText) {
  TempDir d;
  const std::string folder = d / "d\xff", file = qvktest::join(folder, "n\xffl");
  qvktest::makeDir(folder);
  qvktest::writeFile(file, "xyz");
  const Outcome copy = Qvk({"copy", file, qvktest::join(folder, "c\xfe")});
  ASSERT_EQ(copy.exit, 0) << copy.err;
  EXPECT_NE(copy.out.find("/n'$'\\377''l' -> '"), std::string::npos) << copy.out;
  EXPECT_EQ(qvktest::readFile(qvktest::join(folder, "c\xfe")), "xyz");
  ASSERT_EQ(Qvk({"copy", file, d.path()}).exit, 0);
  EXPECT_EQ(qvktest::readFile(d / "n\xffl"), "xyz");
}

// Names the layer must show otherwise though they are UTF-8: a character of U+F000..U+F0FF, and
// the characters no Windows name holds. Each is listed and copied as it is.
TEST(QvkJson, NamesTheLayerShowsOtherwiseAreListedAndCopiedAsTheyAre) {
  TempDir d;
  const std::string others = d / "others", into = d / "into";
  qvktest::makeDir(others);
  qvktest::makeDir(into);
  const std::set<std::string> names = {"st\uF0FFar", "a\\b:c*d?e"};
  for (const std::string& name : names) qvktest::writeFile(qvktest::join(others, name), name);
  std::set<std::string> listed;
  for (const Json& e : ParsedOut(Qvk({"list", others, "--json"}))) {
    EXPECT_FALSE(e.contains("name_bytes")) << e;
    listed.insert(e["name"].get<std::string>());
  }
  EXPECT_EQ(listed, names);
  for (const std::string& name : names) {
    const Outcome r = Qvk({"copy", qvktest::join(others, name), into + "/"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(qvktest::readFile(qvktest::join(into, name)), name);
  }
}
#endif

}  // namespace
