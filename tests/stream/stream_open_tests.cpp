// The folderitem methods that open and create a MegafileQVK: what each answers, the sharing
// between two streams on one file and between a stream and another opener, names outside the
// system code page, and the fall-back from the UTF-16 attempt to the 8-bit one.
#include "platform/win32.h"
#include "tests/stream/stream_fixture.h"
#include "tests/support/calls.h"

namespace qvktest {
namespace {

using host::Value;

constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kProcNotFound = 127;
constexpr uint32_t kNotEnoughMemory = 8;

TEST_F(StreamTest, OpenAsMegafileAnswersAFreshStreamOnTheExistingFile) {
  for (bool write : {true, false}) {
    SCOPED_TRACE(write ? "write" : "read only");
    host::ObjectRef s = withBytes("0123456789", write);
    ASSERT_TRUE(s);
    EXPECT_EQ(h().classOf(s), "MegafileQVK");
    EXPECT_EQ(h().refCount(s), 1);  // the host's one reference, handed to host code
    EXPECT_EQ(flag(s, "CanWrite"), write);
    EXPECT_FALSE(flag(s, "LittleEndian"));
    EXPECT_FALSE(flag(s, "NoCache"));
    EXPECT_EQ(number(s, "Position"), 0);
    EXPECT_EQ(number(s, "Length"), 10);
    EXPECT_EQ(bytesOf(h().call(s, "Read", {Value(4)})), "0123");
  }
}

TEST_F(StreamTest, CreateMegafileEmptiesOrMakesTheFile) {
  struct Case {
    bool exists;
    const char* type;
    const char* creator;
  } cases[] = {{true, "", ""}, {true, "TEXT", "ttxt"}, {false, "", ""}, {false, "BINA", "????"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exists ? "existing" : "missing") + " '" + c.type + "'");
    removeAll(file());
    if (c.exists) writeFile(file(), "old contents");
    host::ObjectRef s = create(file(), c.type, c.creator);
    ASSERT_TRUE(s);
    EXPECT_EQ(h().classOf(s), "MegafileQVK");
    EXPECT_TRUE(flag(s, "CanWrite"));
    EXPECT_FALSE(flag(s, "LittleEndian"));
    EXPECT_EQ(number(s, "Length"), 0);
    EXPECT_EQ(number(s, "Position"), 0);
    h().call(s, "Write", {text("new")});
    s.reset();
    EXPECT_EQ(readFile(file()), "new");
  }
}

TEST_F(StreamTest, NothingIsOpenedOrMadeWhereThereIsNoFile) {
  const std::string missing = dir_ / "missing.bin";
  const std::string inMissingFolder = join(dir_ / "no such folder", "f.bin");
  const std::string folder = dir_ / "folder";
  makeDir(folder);

  EXPECT_FALSE(open(missing, true));
  EXPECT_FALSE(open(missing, false));
  EXPECT_FALSE(exists(missing));
  EXPECT_FALSE(create(inMissingFolder));
  EXPECT_FALSE(exists(dir_ / "no such folder"));
  EXPECT_FALSE(open(folder, true));
  EXPECT_FALSE(open(folder, false));
  EXPECT_FALSE(create(folder));
  EXPECT_TRUE(exists(folder));
  EXPECT_EQ(platform().openFiles(), 0);
}

TEST_F(StreamTest, ResourceStreamsAreNeverMade) {
  writeFile(file(), "data");
  const std::string missing = dir_ / "missing.bin";
  platform().resetCounts();
  for (const std::string& path : {file(), missing}) {
    SCOPED_TRACE(path);
    for (bool write : {true, false})
      EXPECT_TRUE(h().call(item(path), "OpenAsResStreamQVK", {write}).isNil());
    EXPECT_TRUE(h().call(item(path), "CreateResStreamQVK", {text("TEXT"), text("ttxt")}).isNil());
  }
  EXPECT_EQ(platform().calls(host::Call::CreateFileW) + platform().calls(host::Call::CreateFileA),
            0);
  EXPECT_EQ(readFile(file()), "data");
  EXPECT_FALSE(exists(missing));
}

enum class Mode { Read, Write, Create };

// OpenAsMegafileQVK for reading or for writing, or CreateMegafileQVK, on the fixture's file.
host::ObjectRef streamOn(StreamTest& t, Mode m) {
  return m == Mode::Create ? t.create(t.file()) : t.open(t.file(), m == Mode::Write);
}

TEST_F(StreamTest, ShareModesDecideWhetherASecondStreamCanBeHad) {
  struct Case {
    Mode first, second;
    bool secondOpens;
  } cases[] = {
      {Mode::Read, Mode::Read, true},     {Mode::Read, Mode::Write, false},
      {Mode::Read, Mode::Create, false},  {Mode::Write, Mode::Read, false},
      {Mode::Write, Mode::Write, false},  {Mode::Create, Mode::Read, false},
      {Mode::Create, Mode::Write, false},
  };
  auto get = [this](Mode m) { return streamOn(*this, m); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + " then " +
                 std::to_string(static_cast<int>(c.second)));
    writeFile(file(), "shared");
    host::ObjectRef first = get(c.first);
    ASSERT_TRUE(first);
    host::ObjectRef second = get(c.second);
    EXPECT_EQ(static_cast<bool>(second), c.secondOpens);
    if (second) {
      h().call(first, "ReadByte");  // each has its own file pointer
      EXPECT_EQ(number(first, "Position"), 1);
      EXPECT_EQ(number(second, "Position"), 0);
    }
    second.reset();
    h().call(first, "Close");
    // A refused second create empties nothing.
    EXPECT_EQ(readFile(file()), c.first == Mode::Create ? "" : "shared");
    EXPECT_TRUE(get(c.second)) << "once the first is closed";
  }
  EXPECT_EQ(platform().openFiles(), 0);
}

// Another opener through the Windows call itself, one that reads or writes and shares reading,
// writing and deleting: only the stream's share mode can then keep the two apart. A stream opened
// for writing, or created, admits no such opener and is refused while one holds the file; a
// stream opened for reading admits one that reads and is refused by one that writes. (Two
// streams cannot show this: a stream that reads never shares writing.)
TEST_F(StreamTest, ShareModesHoldAgainstAnOpenerThatSharesEverything) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    Mode stream;
    DWORD access;  // the other opener's
    bool together;
  } cases[] = {
      {Mode::Read, GENERIC_READ, true},    {Mode::Read, GENERIC_WRITE, false},
      {Mode::Write, GENERIC_READ, false},  {Mode::Write, GENERIC_WRITE, false},
      {Mode::Create, GENERIC_READ, false}, {Mode::Create, GENERIC_WRITE, false},
  };
  auto opened = [](HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; };
  for (const Case& c : cases) {
    for (bool streamFirst : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.stream)) +
                   (c.access == GENERIC_READ ? " and a reader" : " and a writer") +
                   (streamFirst ? ", the stream first" : ", the other first"));
      writeFile(file(), "shared");
      auto other = [&] {
        return original(QVK_CALL(CreateFileA))(file().c_str(), c.access, kShareAll, nullptr,
                                               OPEN_EXISTING, 0, nullptr);
      };
      host::ObjectRef s;
      HANDLE handle = INVALID_HANDLE_VALUE;
      if (streamFirst) {
        s = streamOn(*this, c.stream);
        ASSERT_TRUE(s);
        handle = other();
        EXPECT_EQ(opened(handle), c.together);
      } else {
        handle = other();
        ASSERT_TRUE(opened(handle));
        s = streamOn(*this, c.stream);
        EXPECT_EQ(static_cast<bool>(s), c.together);
      }
      bool created = s && c.stream == Mode::Create;
      s.reset();
      if (opened(handle)) original(QVK_CALL(CloseHandle))(handle);
      EXPECT_EQ(readFile(file()), created ? "" : "shared");  // a refused create empties nothing
    }
  }
  EXPECT_EQ(platform().openFiles(), 0);
}

TEST_F(StreamTest, ANameOutsideTheSystemCodePageOpensThroughUtf16) {
  const std::string name = dir_ / "\xCE\xA9mega \xE6\x96\x87\xE5\xAD\x97 \xF0\x9F\x93\x81.bin";
  writeFile(name, "wide");
  platform().resetCounts();
  host::ObjectRef s = open(name, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(platform().calls(host::Call::CreateFileA), 0);
  EXPECT_EQ(bytesOf(h().call(s, "Read", {Value(10)})), "wide");
  s.reset();

  removeAll(name);
  s = create(name);
  ASSERT_TRUE(s);
  EXPECT_EQ(platform().calls(host::Call::CreateFileA), 0);
  h().call(s, "Write", {text("made")});
  s.reset();
  EXPECT_EQ(readFile(name), "made");
}

TEST_F(StreamTest, The8BitAttemptFollowsWhenTheUtf16AttemptGivesNoStream) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    bool created;  // CreateMegafileQVK rather than OpenAsMegafileQVK
  };
  const Case cases[] = {
      {"CreateFileW fails", [this] { platform().fail(host::Call::CreateFileW, 1, kFileNotFound); },
       false},
      {"no UTF-16 copy", [this] { h().failCall(host::Failable::REALConvertString, 1); }, false},
      {"no buffer for the copy",
       [this] { platform().fail(host::Call::GlobalAlloc, 1, kNotEnoughMemory); }, false},
      {"CreateFileW cannot be found",
       [this] { platform().fail(host::Call::GetProcAddress, 1, kProcNotFound); }, true},
      {"no UTF-16 copy to create", [this] { h().failCall(host::Failable::REALConvertString, 1); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), "narrow");
    platform().resetCounts();
    c.inject();
    host::ObjectRef s = c.created ? create(file()) : open(file(), true);
    platform().clear();
    h().failCall(host::Failable::REALConvertString, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(platform().calls(host::Call::CreateFileA), 1);
    EXPECT_EQ(number(s, "Length"), c.created ? 0 : 6);
    EXPECT_TRUE(flag(s, "CanWrite"));
    EXPECT_EQ(platform().openFiles(), 1);
    EXPECT_EQ(platform().liveAllocations(), 0);
  }
}

TEST_F(StreamTest, NilWhenNeitherAttemptGivesAStream) {
  struct Case {
    const char* what;
    std::function<void()> inject;
  };
  const Case cases[] = {
      {"no path", [this] { h().failCall(host::Failable::REALpathFromFolderItem, 1); }},
      {"both calls fail",
       [this] {
         platform().fail(host::Call::CreateFileW, 1, kFileNotFound);
         platform().fail(host::Call::CreateFileA, 1, kFileNotFound);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), "data");
    c.inject();
    EXPECT_FALSE(open(file(), false));
    platform().clear();
    EXPECT_EQ(platform().openFiles(), 0);
    EXPECT_EQ(platform().liveAllocations(), 0);
  }
}

TEST_F(StreamTest, TheHandleIsClosedWhenTheHostGivesNoInstance) {
  writeFile(file(), "data");

  // The wide attempt's handle finds no instance and is closed; the 8-bit attempt follows.
  platform().resetCounts();
  h().failCall(host::Failable::PluginNewInstance, 1);
  host::ObjectRef s = open(file(), true);
  ASSERT_TRUE(s);
  EXPECT_EQ(platform().calls(host::Call::CreateFileW), 1);
  EXPECT_EQ(platform().calls(host::Call::CreateFileA), 1);
  EXPECT_EQ(platform().calls(host::Call::CloseHandle), 1);
  EXPECT_EQ(platform().openFiles(), 1);  // the stream's own
  s.reset();
  EXPECT_EQ(platform().openFiles(), 0);

  // The 8-bit attempt's handle finds no instance either: nil, and nothing stays open.
  for (bool making : {false, true}) {
    SCOPED_TRACE(making ? "create" : "open");
    platform().resetCounts();
    platform().fail(making ? host::Call::GetProcAddress : host::Call::CreateFileW, 1,
                    making ? kProcNotFound : kFileNotFound);
    h().failCall(host::Failable::PluginNewInstance, 1);
    host::ObjectRef none = making ? create(file()) : open(file(), false);
    platform().clear();
    EXPECT_FALSE(none);
    EXPECT_EQ(platform().calls(host::Call::CreateFileA), 1);
    EXPECT_EQ(platform().calls(host::Call::CloseHandle), 1);
    EXPECT_EQ(platform().openFiles(), 0);
  }
}

// Files in a folder whose name ends in the byte 0x5C of a double-byte character (表 under code
// page 932), at the top of a temporary folder and below it: both attempts open the file itself,
// on a host that gives paths in the system code page (4.9) and on one that gives UTF-8 (2008).
// The 8-bit attempt and the 4.9 host's paths need a code page that holds the name.
TEST_F(StreamTest, FilesInAFolderWhoseNameEndsInATrailByteOpenByBothAttempts) {
  const std::string folders[] = {makeTrailByteTree(dir_.path()), makeTrailByteTree(dir_ / "lower")};
  const bool narrowHolds = holdsInSystemCodePage(trailByteName());
  for (double version : {4.9, 2008.0})
    for (bool narrow : {false, true}) {
      if ((narrow || version < 5) && !narrowHolds) continue;  // a 4.9 host's paths too
      host::HostOptions o;
      o.version = version;
      reload(o);
      for (const std::string& folder : folders) {
        SCOPED_TRACE(folder + ", version " + std::to_string(version) +
                     (narrow ? ", the 8-bit attempt" : ""));
        platform().resetCounts();
        if (narrow) platform().fail(host::Call::CreateFileW, 1, kFileNotFound, true);
        host::ObjectRef a = open(join(folder, "a.txt"), false);
        host::ObjectRef b = open(join(join(folder, "sub"), "b.txt"), false);
        platform().clear();
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(number(a, "Length"), 5);
        EXPECT_EQ(number(b, "Length"), 7);
        EXPECT_EQ(platform().calls(host::Call::CreateFileA), narrow ? 2 : 0);
      }
    }
}

}  // namespace
}  // namespace qvktest
