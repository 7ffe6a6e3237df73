// The stand-in host itself, where a fault of its own would hide a fault of the plug-in: the
// strictness of reference counting, string records, conversions and memory-block guards.
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"
#include "tests/support/calls.h"
#include "tests/support/support.h"

namespace {

using host::ObjectRef;
using host::StringRef;
using qvktest::HostTest;

using HostItself = HostTest;

// The host checks each field of a definition that the plug-in must get right: a plug-in that
// breaks one rule in each of its definitions (planted_plugin.cpp) gets each named as a problem.
TEST(HostSelfTest, EachFaultOfADefinitionIsAProblem) {
  host::HostOptions options;
  options.pluginPath = QVK_PLANTED_PLUGIN;
  host::Host h(options);
  ASSERT_TRUE(h.loaded()) << ::testing::PrintToString(h.problems());
  const std::vector<std::string> expected = {
      "PluginRegisterClass NoFlags: flags 0, not 4",
      "PluginRegisterClass OldVersion: version 7, not 8",
      "PluginRegisterClass SystemFieldSet: system field is not 0 before registration",
      "PluginRegisterClass WithConstants: event, interface, binding or constant fields are not "
      "empty",
  };
  EXPECT_EQ(h.problems(), expected);
}

TEST_F(HostItself, StringRecordsCarryLengthByteTextAndZero) {
  std::string text(300, 'x');
  StringRef s = h().newString(text);
  EXPECT_EQ(s.bytes(), text);
  EXPECT_EQ(s.encoding(), host::kEncodingUTF8);
  EXPECT_EQ(h().refCount(s), 1);
}

TEST_F(HostItself, TextConvertsToUtf8FromEachEncodingOrNotAtAll) {
  struct Case {
    std::string bytes;
    uint32_t encoding;
    std::string utf8;  // empty: invalid input
  };
  const Case cases[] = {
      {"caf\xC3\xA9", host::kEncodingUTF8, "caf\xC3\xA9"},
      {"\xC3", host::kEncodingUTF8, ""},
      {"\xE9t\xE9 \x80", host::kEncodingWindowsLatin1, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
      {std::string("A\0\xE5\x65", 4), host::kEncodingUTF16, "A\xE6\x97\xA5"},
      {std::string("\0\xD8", 2), host::kEncodingUTF16, ""},  // a lone surrogate
      {"raw", host::kEncodingUnknown, "raw"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(h().newString(c.bytes, c.encoding).utf8(), c.utf8) << c.bytes;
}

// The system encoding is the ANSI code page's, with the host's value for that code page, and
// each code page's text converts in that code page (表 is 95 5C in 932's, whose second byte is
// a backslash's). QVK_EXPECT_CODE_PAGE, where the test command sets it, names the code page
// the run's locale must give, so that a locale the machine lacks fails instead of passing as
// Windows-1252.
TEST_F(HostItself, TheSystemEncodingIsTheAnsiCodePagesAndConvertsInIt) {
  struct Row {
    unsigned codePage;
    uint32_t encoding;
    const char* utf8;
    const char* bytes;
  } rows[] = {{1252, host::kEncodingWindowsLatin1, "\xC3\xA9", "\xE9"},  // é
              {932, 0x420, "表", "\x95\x5C"},
              {936, 0x421, "乗", "\x81\x5C"},
              {949, 0x422, "\xEA\xB0\x80", "\xB0\xA1"},  // 가
              {950, 0x423, "許", "\xB3\x5C"},
              {65001, host::kEncodingUTF8, "表", "\xE8\xA1\xA8"}};
  const unsigned ansi = qvktest::systemCodePage();
  if (const char* expected = std::getenv("QVK_EXPECT_CODE_PAGE")) {
    EXPECT_EQ(ansi, std::strtoul(expected, nullptr, 10));
  }
  bool known = false;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.codePage);
    EXPECT_EQ(h().newString(r.bytes, r.encoding).utf8(), r.utf8);
    if (r.codePage != ansi) continue;
    known = true;
    EXPECT_EQ(host::systemEncoding(), r.encoding);
  }
  if (!known) {
    EXPECT_EQ(host::systemEncoding(), host::kEncodingWindowsLatin1);
  }
}

TEST_F(HostItself, OverReleaseIsReportedNotCrashedOn) {
  ObjectRef folder = h().folderItem(qvktest::onWindows() ? "C:\\" : "/");
  ObjectRef copy = folder;
  EXPECT_EQ(h().refCount(folder), 2);
  copy.reset();
  host::ObjectRecord* raw = folder.get();
  folder.reset();
  EXPECT_EQ(h().liveObjects(), 0);
  ObjectRef stale = ObjectRef::adopt(raw);
  stale.reset();  // an unlock of a released object
  ASSERT_EQ(h().problems().size(), 1u);
  EXPECT_NE(h().problems()[0].find("unlock of an unknown or released object"), std::string::npos);
  reload({});  // the fixture's leak check would fail on the problem found above
}

TEST_F(HostItself, OverwrittenBlockGuardIsReported) {
  ObjectRef block = h().newMemoryBlock(8);
  ASSERT_EQ(h().blockSize(block), 8);
  std::memset(h().blockBytes(block), 0x11, 8);
  h().blockBytes(block)[8] = 0;  // one past the end
  block.reset();
  ASSERT_EQ(h().problems().size(), 1u);
  EXPECT_NE(h().problems()[0].find("guard"), std::string::npos);
  reload({});
}

}  // namespace

namespace {

using host::Value;

int gTicksReplaced;  // calls of the replacement

DWORD WINAPI countingTickCount(void) {
  ++gTicksReplaced;
  return qvktest::original(QVK_CALL(GetTickCount))();
}

// The plug-in's Windows calls pass through the host's wrappers: counted, failed on request
// with the error the plug-in then reads, and kept account of.
class PlatformCalls : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    qvktest::writeFile(dir_ / "a.txt", "abc");
    qvktest::makeDir(dir_ / "sub");
    qvktest::writeFile(dir_ / "sub" + std::string(1, qvktest::separator()) + "b.txt", "defg");
  }
  bool update(bool recursive) {
    ObjectRef folder = h().folderItem(dir_.path());
    ObjectRef o = h().newInstance("DirectorySizeQVK");
    return h().call(o, "Update", {folder, recursive, 0}).asBoolean();
  }
  qvktest::TempDir dir_;
};

TEST_F(PlatformCalls, AreCountedAndLeaveNothingOpen) {
  platform().resetCounts();
  EXPECT_TRUE(update(true));
  EXPECT_EQ(platform().calls(host::Call::FindFirstFileA), 2);
  EXPECT_EQ(platform().calls(host::Call::FindClose), 2);
  EXPECT_EQ(platform().calls(host::Call::GlobalAlloc), platform().calls(host::Call::GlobalFree));
  EXPECT_EQ(platform().openSearches(), 0);
  EXPECT_EQ(platform().liveAllocations(), 0);
}

TEST_F(PlatformCalls, FailOnTheNthCallWithItsError) {
  platform().fail(host::Call::FindFirstFileA, 2, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(update(true));  // the sub-folder cannot be opened
  EXPECT_EQ(platform().calls(host::Call::FindFirstFileA), 2);
  EXPECT_TRUE(update(true));  // the failure was used up
}

TEST_F(PlatformCalls, FailByPathAndPassReplacementsOnToTheOriginal) {
  platform().failPath(host::Call::FindFirstFileA, "sub", ERROR_ACCESS_DENIED);
  EXPECT_TRUE(update(false));  // the sub-folder is not entered
  EXPECT_FALSE(update(true));
  platform().clear();

  gTicksReplaced = 0;
  ASSERT_NE(qvktest::original(QVK_CALL(GetTickCount)), nullptr);
  qvktest::replace(QVK_CALL(GetTickCount), &countingTickCount);
  EXPECT_TRUE(update(true));
  EXPECT_GT(gTicksReplaced, 0);
  qvktest::restore(QVK_CALL(GetTickCount));
}

}  // namespace
