// The stand-in host itself, where a fault of its own would hide a fault of the plug-in: the
// strictness of reference counting, string records, conversions and memory-block guards.
#include <cstring>

#include "tests/support/support.h"

namespace {

using host::ObjectRef;
using host::StringRef;
using qvktest::HostTest;

using HostItself = HostTest;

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
  for (const Case& c : cases) EXPECT_EQ(h().newString(c.bytes, c.encoding).utf8(), c.utf8) << c.bytes;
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
