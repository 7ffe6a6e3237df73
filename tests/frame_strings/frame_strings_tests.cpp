// The frame's conversions as host code meets them: the version gate at 5.0 (paths, names,
// UTF-16 copies), the host version read once, the global method GetFolderItem looked up once,
// CreateFileW found by name and looked up again after a miss, and a path the host cannot
// convert. Each is reached through a member that uses it: the file facts, MegafileQVK's
// folderitem methods and FileListQVK.
#include <string>

#include "platform/win32.h"
#include "tests/support/support.h"

namespace {

using host::ObjectRef;
using host::Value;
using qvktest::TempDir;

host::HostOptions version(double v) {
  host::HostOptions o;
  o.version = v;
  return o;
}

class StringsTest : public qvktest::HostTest {
 protected:
  double dataLength(const std::string& path) {
    return h().call(h().folderItem(path), "PhysicalFileDataLengthQVK").asDouble();
  }
  // The index of the entry `name` in a snapshot; -1 when it is missing.
  int indexOf(const ObjectRef& list, const std::string& name) {
    int count = h().get(list, "Count").asInteger();
    for (int i = 0; i < count; ++i)
      if (h().call(list, "Name", {i}).string.utf8() == name) return i;
    return -1;
  }
  // A new snapshot of `dir`.
  ObjectRef snapshot() {
    return h().newInstance("FileListQVK", {Value(h().folderItem(dir.path()))});
  }
  // True when the entry's record came from the UTF-16 search: its name is not Latin-1.
  bool isWide(const ObjectRef& list, int index) {
    return h().call(list, "Name", {index}).string.encoding() != host::kEncodingWindowsLatin1;
  }

  TempDir dir;
};

// Below 5.0 the path goes to Windows as the host gives it: no font encoding is asked for and
// nothing is converted. From 5.0 on both happen at every call.
TEST_F(StringsTest, PathsAreConvertedFromVersion5) {
  qvktest::writeFile(dir / "plain.txt", std::string(42, 'p'));
  struct Case {
    double version;
    int conversions;  // per call
  } cases[] = {{4.9, 0}, {4.99, 0}, {5.0, 1}, {2008.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    reload(version(c.version));
    h().resetCounts();
    EXPECT_EQ(dataLength(dir / "plain.txt"), 42.0);
    EXPECT_EQ(dataLength(dir / "plain.txt"), 42.0);
    EXPECT_EQ(h().called("REALGetFontEncoding"), 2 * c.conversions);
    EXPECT_EQ(h().called("REALConvertString"), 2 * c.conversions);
  }
}

// A host that cannot convert a path to the System font's encoding: the path goes on
// unconverted and the file is still found.
TEST_F(StringsTest, UnconvertiblePathIsUsedAsItCame) {
  qvktest::writeFile(dir / "plain.txt", std::string(9, 'p'));
  h().resetCounts();
  h().failCall("REALConvertString", 1);
  EXPECT_EQ(dataLength(dir / "plain.txt"), 9.0);
  EXPECT_EQ(h().called("REALConvertString"), 1);
}

// Registration reads the version once per definition; the conversions read it once more, at
// their first use, and then keep it.
TEST_F(StringsTest, HostVersionIsReadOnce) {
  EXPECT_EQ(h().called("REALGetRBVersion"), static_cast<int>(h().classes().size()));
  h().resetCounts();
  qvktest::writeFile(dir / "f", "abc");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dataLength(dir / "f"), 3.0);
  h().setVersion(4.0);  // too late: the cached value stays
  EXPECT_EQ(dataLength(dir / "f"), 3.0);
  EXPECT_EQ(h().called("REALGetRBVersion"), 1);
  EXPECT_EQ(h().called("REALGetFontEncoding"), 4);
}

// A UTF-16 copy is made through the host on every version: an old host still opens the file
// through the wide call.
TEST_F(StringsTest, Utf16CopyConvertsOnAnOldHost) {
  reload(version(4.9));
  qvktest::writeFile(dir / "f.bin", "12345");
  h().resetCounts();
  platform().resetCounts();
  ObjectRef item = h().folderItem(dir / "f.bin");
  Value stream = h().call(item, "OpenAsMegafileQVK", {false});
  ASSERT_FALSE(stream.isNil());
  EXPECT_EQ(h().called("REALConvertString"), 1);  // Utf16Copy's alone
  EXPECT_EQ(platform().calls("CreateFileW"), 1);
  EXPECT_EQ(platform().calls("CreateFileA"), 0);
  EXPECT_EQ(h().get(stream.object, "Length").asDouble(), 5.0);
  h().call(stream.object, "Close");
}

// From 5.0 on the folder's path is had in UTF-16, the UTF-16 search runs and its names come
// back as UTF-8 host strings. Below 5.0 the host cannot convert the path to UTF-16 (the
// conversion answers nil without asking the host), so the 8-bit search alone runs and the
// names are Windows Latin-1. Both builds' systems have the UTF-16 search.
TEST_F(StringsTest, WideSearchNeedsVersion5) {
  qvktest::writeFile(dir / "name.txt", "n");
  struct Case {
    double version;
    bool wide;
  } cases[] = {{4.9, false}, {4.99, false}, {5.0, true}, {2008.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    reload(version(c.version));
    h().resetCounts();
    platform().resetCounts();
    ObjectRef list = snapshot();
    EXPECT_EQ(platform().calls("FindFirstFileA") > 0, !c.wide);
    EXPECT_EQ(platform().calls("FindFirstFileW") > 0, c.wide);
    EXPECT_EQ(h().called("REALConvertString") > 0, c.wide);
    int i = indexOf(list, "name.txt");
    ASSERT_GE(i, 0);
    host::StringRef name = h().call(list, "Name", {i}).string;
    EXPECT_EQ(name.encoding(), c.wide ? host::kEncodingUTF8 : host::kEncodingWindowsLatin1);
    h().call(list, "Close");
  }
}

// The global method GetFolderItem is looked up at the first use only, whether the host has it
// or not; without it every Item of a wide record is nil. A host without it is one that lacks
// REALLoadGlobalMethod: the lookup then asks the resolver, once.
TEST_F(StringsTest, GetFolderItemIsLookedUpOnce) {
  qvktest::writeFile(dir / "entry.txt", "e");
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "host has GetFolderItem" : "host lacks GetFolderItem");
    host::HostOptions o;
    if (!present) o.withheld.push_back("REALLoadGlobalMethod");
    reload(o);
    ObjectRef list = snapshot();
    int i = indexOf(list, "entry.txt");
    ASSERT_GE(i, 0);
    ASSERT_TRUE(isWide(list, i));
    h().resetCounts();
    for (int round = 0; round < 3; ++round) {
      Value item = h().call(list, "Item", {i});
      EXPECT_EQ(!item.isNil(), present) << round;
      if (present && !item.isNil() && qvktest::onWindows()) {
        EXPECT_EQ(h().pathOf(item.object), dir / "entry.txt");
      }
    }
    if (present) {
      EXPECT_EQ(h().called("REALLoadGlobalMethod"), 1);
    } else {
      EXPECT_EQ(h().asked("REALLoadGlobalMethod"), 1);
    }
    h().call(list, "Close");
  }
}

// CreateFileW found by name: when it cannot be had the wide attempt gives the null handle and
// the file is created through the 8-bit call; the next call looks it up again, and once found
// it is kept.
TEST_F(StringsTest, CreateFileWIsLookedUpUntilFound) {
  struct Case {
    const char* failing;
    uint32_t error;
  } cases[] = {{"GetProcAddress", ERROR_PROC_NOT_FOUND}, {"LoadLibraryA", ERROR_MOD_NOT_FOUND}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    reload({});
    auto create = [&](const std::string& name) {
      platform().resetCounts();
      Value stream = h().call(h().folderItem(dir / name), "CreateMegafileQVK",
                              {h().newString("TEXT"), h().newString("ttxt")});
      bool made = !stream.isNil();
      if (made) h().call(stream.object, "Close");
      return made;
    };
    platform().fail(c.failing, 1, c.error);
    EXPECT_TRUE(create(std::string("first-") + c.failing));
    EXPECT_EQ(platform().calls(c.failing), 1);
    EXPECT_EQ(platform().calls("CreateFileA"), 1);  // the 8-bit attempt made it

    EXPECT_TRUE(create(std::string("second-") + c.failing));
    EXPECT_EQ(platform().calls("GetProcAddress"), 1);  // looked up again, found
    EXPECT_EQ(platform().calls("CreateFileA"), 0);

    EXPECT_TRUE(create(std::string("third-") + c.failing));
    EXPECT_EQ(platform().calls("GetProcAddress") + platform().calls("LoadLibraryA"), 0);
    EXPECT_EQ(platform().calls("CreateFileA"), 0);
    EXPECT_TRUE(qvktest::exists(dir / (std::string("third-") + c.failing)));
  }
}

}  // namespace
