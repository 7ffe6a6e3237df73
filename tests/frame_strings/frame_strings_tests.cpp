// The frame's conversions as host code meets them: the version gate at 5.0 (paths, names,
// UTF-16 copies), the UTF-16 copy of a path as the wide call receives it, the host version read
// once, the global method GetFolderItem looked up once, CreateFileW found by name and looked up
// again after a miss, and a path the host cannot convert. Each is reached through a member that
// uses it: the file facts, MegafileQVK's folderitem methods and FileListQVK.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/calls.h"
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

// ---- The UTF-16 copy of a path, as the wide call receives it ---------------------------------

// Every block GlobalAlloc gave, by address, with its size. A block not asked to be zero-filled
// is filled with 0xA5, so that a copy that counts on zeros it did not ask for shows.
std::map<const void*, SIZE_T> gBlocks;
HGLOBAL WINAPI RecordingGlobalAlloc(UINT flags, SIZE_T bytes) {
  HGLOBAL block = qvktest::original(QVK_CALL(GlobalAlloc))(flags, bytes);
  if (block) {
    gBlocks[block] = bytes;
    if (flags == GMEM_FIXED) std::memset(block, 0xA5, bytes);
  }
  return block;
}

// What is wrong with the name CreateFileW was handed, for a copy of gWidePath; empty when it is
// the path's UTF-16 bytes and four zero bytes, filling a block of its own.
std::u16string gWidePath;
std::string CopyProblem(const void* name) {
  auto block = gBlocks.find(name);
  if (block == gBlocks.end()) return "not a GlobalAlloc block";
  const size_t text = gWidePath.size() * 2;
  if (block->second != text + 4)
    return "a block of " + std::to_string(block->second) + " bytes for " + std::to_string(text) +
           " bytes of text";
  if (std::memcmp(name, gWidePath.data(), text) != 0) return "another text";
  const char* tail = static_cast<const char*>(name) + text;
  if (tail[0] || tail[1] || tail[2] || tail[3]) return "no four zero bytes after the text";
  return "";
}

// A name with a problem is not handed on: the system would read past its block.
std::vector<std::string> gWideCalls;  // CopyProblem of each CreateFileW call's name
HANDLE WINAPI CheckingCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE templateFile) {
  gWideCalls.push_back(CopyProblem(name));
  if (!gWideCalls.back().empty()) return INVALID_HANDLE_VALUE;
  return qvktest::original(QVK_CALL(CreateFileW))(name, access, share, security, disposition, flags,
                                                  templateFile);
}

// ---- The fixture -----------------------------------------------------------------------------

// The Windows calls that take a path or pattern.
int pathCalls(host::Platform& p) {
  return p.calls(host::Call::CreateFileW) + p.calls(host::Call::CreateFileA) +
         p.calls(host::Call::FindFirstFileW) + p.calls(host::Call::FindFirstFileA) +
         p.calls(host::Call::GetFileAttributesA) + p.calls(host::Call::GetCompressedFileSizeA);
}

// A member that takes a folder item, and whether it answered as for the entry itself (true) or
// as for no path (false); test code may make one host call of its own before the member's (the
// list for Item).
struct ReachingMember {
  const char* what;
  bool narrowOnly;  // the member has the 8-bit route alone
  std::function<bool()> reached;
};

class StringsTest : public qvktest::HostTest {
 protected:
  // Each member that takes a folder item, each reaching `file`, `folder` or an entry of it (see
  // EveryPathFormAndVersionReachesTheSameEntries).
  std::vector<ReachingMember> membersReaching(const std::string& folder, const std::string& file) {
    return {
        {"OpenAsMegafileQVK(false)", false, opens(file, "OpenAsMegafileQVK", {false}, 8)},
        {"OpenAsMegafileQVK(true)", false, opens(file, "OpenAsMegafileQVK", {true}, 8)},
        {"PhysicalFileDataLengthQVK", true, answers(file, "PhysicalFileDataLengthQVK", true)},
        {"LogicalFileDataLengthQVK", true, answers(file, "LogicalFileDataLengthQVK", true)},
        {"PhysicalFileTotalLengthQVK", true, answers(file, "PhysicalFileTotalLengthQVK", true)},
        {"LogicalFileTotalLengthQVK", true, answers(file, "LogicalFileTotalLengthQVK", true)},
        {"CompressedFileLengthQVK", true, answers(file, "CompressedFileLengthQVK", true)},
        {"IsCompressedFileQVK", true, answers(file, "IsCompressedFileQVK", false)},
        {"IsEncryptedFileQVK", true, answers(file, "IsEncryptedFileQVK", false)},
        {"CalculateDirectorySizeQVK", true, measures(folder, false)},
        {"Update", true, measures(folder, true)},
        {"FileListQVK", false, lists(folder)},
        {"Item", false, givesItem(folder)},
        {"CreateMegafileQVK", false, creates(folder)},
    };
  }
  // Opens `file` by `method`: reached when a stream of `length` bytes comes back.
  std::function<bool()> opens(std::string file, const char* method, std::vector<Value> args,
                              double length) {
    return [=, this] {
      ObjectRef item = h().folderItem(file);
      h().resetCounts();
      ObjectRef stream = h().call(item, method, args).object;
      if (!stream) return false;
      EXPECT_EQ(h().get(stream, "Length").asDouble(), length);
      h().call(stream, "Close");
      return true;
    };
  }
  // A fact of `file`: reached when it is answered (or, for the flags, clear here, when the
  // system was asked).
  std::function<bool()> answers(std::string file, const char* method, bool answered) {
    return [=, this] {
      ObjectRef item = h().folderItem(file);
      h().resetCounts();
      h().platform().resetCounts();
      double answer = h().call(item, method).asDouble();
      if (answered) return answer > 0;
      return pathCalls(h().platform()) > 0 && answer == 0;
    };
  }
  // Measures `folder` by Update or by CalculateDirectorySizeQVK.
  std::function<bool()> measures(std::string folder, bool byUpdate) {
    return [=, this] {
      ObjectRef item = h().folderItem(folder);
      ObjectRef size = byUpdate ? h().newInstance("DirectorySizeQVK") : ObjectRef();
      h().resetCounts();
      if (byUpdate) {
        if (!h().call(size, "Update", {Value(item), Value(true), Value(0)}).asBoolean())
          return false;
      } else {
        size = h().call(item, "CalculateDirectorySizeQVK", {true, 0}).object;
        if (!size) return false;
      }
      EXPECT_EQ(h().get(size, "FilesCount").asInteger(), 2);
      EXPECT_EQ(h().get(size, "VisibleLogicalDataForkSize").asDouble(), 11.0);
      return true;
    };
  }
  std::function<bool()> lists(std::string folder) {
    return [=, this] {
      ObjectRef item = h().folderItem(folder);
      h().resetCounts();
      ObjectRef list = h().newInstance("FileListQVK", {Value(item)});
      return h().get(list, "Count").asInteger() == 2 && indexOf(list, "f.bin") >= 0;
    };
  }
  // The item of the folder's entry "s", joined with a backslash, natively too.
  std::function<bool()> givesItem(std::string folder) {
    return [=, this] {
      ObjectRef list = h().newInstance("FileListQVK", {Value(h().folderItem(folder))});
      int i = indexOf(list, "s");
      if (i < 0) return false;
      h().resetCounts();
      ObjectRef sub = h().call(list, "Item", {i}).object;
      if (!sub) return false;
      std::string path = h().pathOf(sub);
      std::replace(path.begin(), path.end(), '\\', qvktest::separator());
      return path == qvktest::join(folder, "s");
    };
  }
  std::function<bool()> creates(std::string folder) {
    return [=, this] {
      ObjectRef item = h().folderItem(qvktest::join(folder, "new.bin"));
      h().resetCounts();
      ObjectRef stream = h().call(item, "CreateMegafileQVK", {Value(), Value()}).object;
      if (!stream) return false;
      h().call(stream, "Close");
      bool made = qvktest::exists(qvktest::join(folder, "new.bin"));
      qvktest::removeAll(qvktest::join(folder, "new.bin"));
      return made;
    };
  }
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

// A host of 5.0 and later answers a folder item's path in UTF-8, so that from exactly 5.0 on a
// name the system code page cannot hold is opened; below 5.0 only where the code page holds it
// (natively, where it is UTF-8, every name).
TEST_F(StringsTest, FromExactly5ThePathHoldsAnyName) {
  const std::string name = "w\xC5\xB5-\xF0\x9F\x98\x80.bin";  // U+0175 and U+1F600
  qvktest::writeFile(dir / name, "abc");
  for (double v : {4.99, 5.0}) {
    SCOPED_TRACE(v);
    reload(version(v));
    Value stream = h().call(h().folderItem(dir / name), "OpenAsMegafileQVK", {false});
    EXPECT_EQ(!stream.isNil(), v >= 5.0 || qvktest::holdsInSystemCodePage(dir / name));
    if (!stream.isNil()) h().call(stream.object, "Close");
  }
}

// A host that cannot convert a path to the System font's encoding: the path goes on
// unconverted and the file is still found.
TEST_F(StringsTest, UnconvertiblePathIsUsedAsItCame) {
  qvktest::writeFile(dir / "plain.txt", std::string(9, 'p'));
  h().resetCounts();
  h().failCall(host::Failable::REALConvertString, 1);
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
  EXPECT_EQ(platform().calls(host::Call::CreateFileW), 1);
  EXPECT_EQ(platform().calls(host::Call::CreateFileA), 0);
  EXPECT_EQ(h().get(stream.object, "Length").asDouble(), 5.0);
  h().call(stream.object, "Close");
}

// The UTF-16 copy that each of the three ways to CreateFileW hands it is a block of its own with
// the path's UTF-16 bytes and four zero bytes: the call reads the name up to a zero unit, and a
// copy without them would have it read past the block.
TEST_F(StringsTest, TheUtf16CopyOfAPathEndsInFourZeroBytesInItsBlock) {
  for (const char* name : {"plain.bin", "\xCE\xA9 \xE6\x96\x87 \xF0\x9F\x93\x81.bin"}) {
    const std::string path = dir / name;
    gWidePath = std::filesystem::path(std::u8string(path.begin(), path.end())).u16string();
    for (int way = 0; way < 3; ++way) {  // open to read, open to write, create
      SCOPED_TRACE(std::string(name) + ", way " + std::to_string(way));
      qvktest::writeFile(path, "bytes");
      gBlocks.clear();
      gWideCalls.clear();
      qvktest::replace(QVK_CALL(GlobalAlloc), &RecordingGlobalAlloc);
      qvktest::replace(QVK_CALL(CreateFileW), &CheckingCreateFileW);
      ObjectRef item = h().folderItem(path);
      Value stream = way == 2 ? h().call(item, "CreateMegafileQVK", {Value(), Value()})
                              : h().call(item, "OpenAsMegafileQVK", {way == 1});
      platform().clear();
      ASSERT_FALSE(stream.isNil());
      EXPECT_EQ(gWideCalls, std::vector<std::string>{""});
      h().call(stream.object, "Close");
    }
  }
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
    EXPECT_EQ(platform().calls(host::Call::FindFirstFileA) > 0, !c.wide);
    EXPECT_EQ(platform().calls(host::Call::FindFirstFileW) > 0, c.wide);
    EXPECT_EQ(h().called("REALConvertString") > 0, c.wide);
    int i = indexOf(list, "name.txt");
    ASSERT_GE(i, 0);
    host::StringRef name = h().call(list, "Name", {i}).string;
    EXPECT_EQ(name.encoding(), c.wide ? host::kEncodingUTF8 : host::kEncodingWindowsLatin1);
    h().call(list, "Close");
  }
}

// The global method GetFolderItem is looked up at the first use only, whether the host has it
// or not: under the empty module name, and under nil, as the host's own glue asks, when the
// empty name finds nothing; each form is asked once at most. Without it every Item of a wide
// record is nil. A host that lacks REALLoadGlobalMethod is asked for the entry once per form.
TEST_F(StringsTest, GetFolderItemIsLookedUpOncePerModuleForm) {
  qvktest::writeFile(dir / "entry.txt", "e");
  using host::GlobalModules;
  struct Case {
    const char* name;
    GlobalModules modules;
    bool withheld;  // the host lacks REALLoadGlobalMethod
    bool found;
    int lookups;  // calls of REALLoadGlobalMethod, or the resolver's asks when withheld
  } cases[] = {
      {"empty text and nil", GlobalModules::EmptyTextAndNil, false, true, 1},
      {"empty text only", GlobalModules::EmptyTextOnly, false, true, 1},
      {"nil only", GlobalModules::NilOnly, false, true, 2},
      {"neither", GlobalModules::Neither, false, false, 2},
      {"no REALLoadGlobalMethod", GlobalModules::EmptyTextAndNil, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostOptions o;
    o.globalModules = c.modules;
    if (c.withheld) o.withheld.push_back("REALLoadGlobalMethod");
    reload(o);
    ObjectRef list = snapshot();
    int i = indexOf(list, "entry.txt");
    ASSERT_GE(i, 0);
    ASSERT_TRUE(isWide(list, i));
    h().resetCounts();
    for (int round = 0; round < 3; ++round) {
      Value item = h().call(list, "Item", {i});
      EXPECT_EQ(!item.isNil(), c.found) << round;
      if (!item.isNil() && qvktest::onWindows()) {
        EXPECT_EQ(h().pathOf(item.object), dir / "entry.txt");
      }
    }
    if (c.withheld) {
      EXPECT_EQ(h().asked("REALLoadGlobalMethod"), c.lookups);
    } else {
      EXPECT_EQ(h().called("REALLoadGlobalMethod"), c.lookups);
    }
    h().call(list, "Close");
  }
}

// CreateFileW found by name: when it cannot be had the wide attempt gives the null handle and
// the file is created through the 8-bit call; the next call looks it up again, and once found
// it is kept.
TEST_F(StringsTest, CreateFileWIsLookedUpUntilFound) {
  struct Case {
    host::Call failing;
    uint32_t error;
  } cases[] = {{host::Call::GetProcAddress, ERROR_PROC_NOT_FOUND},
               {host::Call::LoadLibraryA, ERROR_MOD_NOT_FOUND}};
  for (const Case& c : cases) {
    const std::string failing = host::nameOf(c.failing);
    SCOPED_TRACE(failing);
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
    EXPECT_TRUE(create("first-" + failing));
    EXPECT_EQ(platform().calls(c.failing), 1);
    EXPECT_EQ(platform().calls(host::Call::CreateFileA), 1);  // the 8-bit attempt made it

    EXPECT_TRUE(create("second-" + failing));
    EXPECT_EQ(platform().calls(host::Call::GetProcAddress), 1);  // looked up again, found
    EXPECT_EQ(platform().calls(host::Call::CreateFileA), 0);

    EXPECT_TRUE(create("third-" + failing));
    EXPECT_EQ(
        platform().calls(host::Call::GetProcAddress) + platform().calls(host::Call::LoadLibraryA),
        0);
    EXPECT_EQ(platform().calls(host::Call::CreateFileA), 0);
    EXPECT_TRUE(qvktest::exists(dir / ("third-" + failing)));
  }
}

// ---- Paths that name another file ------------------------------------------------------------

// A member that takes a folder item's path, and whether it answers for `item` what it answers
// when there is no path.
struct PathMember {
  const char* what;
  bool onFolder;  // takes a folder's path, else a file's
  std::function<bool(const ObjectRef& item)> answersAsForNoPath;
};

// Each such member, called on the host `h` answers (a case may load another); the Item of a
// list reads `folder` with the host's faults off (`faults(false)`), then puts them back.
std::vector<PathMember> MembersTakingAPath(std::function<host::Host&()> h,
                                           const std::string& folder,
                                           std::function<void(bool on)> faults) {
  auto nil = [h](const char* method, std::vector<Value> args) {
    return [=](const ObjectRef& item) { return h().call(item, method, args).isNil(); };
  };
  auto zeroOrFalse = [h](const char* method) {
    return [=](const ObjectRef& item) { return h().call(item, method).asDouble() == 0; };
  };
  return {
      {"OpenAsMegafileQVK(false)", false, nil("OpenAsMegafileQVK", {false})},
      {"OpenAsMegafileQVK(true)", false, nil("OpenAsMegafileQVK", {true})},
      {"CreateMegafileQVK", false, nil("CreateMegafileQVK", {Value(), Value()})},
      {"PhysicalFileDataLengthQVK", false, zeroOrFalse("PhysicalFileDataLengthQVK")},
      {"LogicalFileDataLengthQVK", false, zeroOrFalse("LogicalFileDataLengthQVK")},
      {"PhysicalFileTotalLengthQVK", false, zeroOrFalse("PhysicalFileTotalLengthQVK")},
      {"LogicalFileTotalLengthQVK", false, zeroOrFalse("LogicalFileTotalLengthQVK")},
      {"CompressedFileLengthQVK", false, zeroOrFalse("CompressedFileLengthQVK")},
      {"IsCompressedFileQVK", false, zeroOrFalse("IsCompressedFileQVK")},
      {"IsEncryptedFileQVK", false, zeroOrFalse("IsEncryptedFileQVK")},
      {"CalculateDirectorySizeQVK", true, nil("CalculateDirectorySizeQVK", {true, 0})},
      {"Update", true,
       [h](const ObjectRef& item) {
         ObjectRef size = h().newInstance("DirectorySizeQVK");
         return !h().call(size, "Update", {Value(item), Value(true), Value(0)}).asBoolean() &&
                h().get(size, "FilesCount").asInteger() == 0;
       }},
      {"FileListQVK", true,
       [h](const ObjectRef& item) {
         ObjectRef list = h().newInstance("FileListQVK", {Value(item)});
         return h().get(list, "Count").asInteger() == 0;
       }},
      {"Item of a list whose Folder is the item", true,
       [h, &folder, faults](const ObjectRef& item) {
         faults(false);
         ObjectRef list = h().newInstance("FileListQVK", {Value(h().folderItem(folder))});
         faults(true);
         if (h().get(list, "Count").asInteger() != 1) return false;
         h().set(list, "Folder", Value(item));
         h().platform().resetCounts();
         return h().call(list, "Item", {0}).isNil();
       }},
  };
}

// A path whose text the system would read otherwise than its record gives it: a zero byte
// within its length ("f\0.evil" would be read as "f"), a record of length 0 that still holds
// the text, a record shorter than its text, a record without storage. Every member that takes
// a folder item's path answers as for no path, on every version and whether the host gives
// 8-bit or UTF-16 paths, and hands no path to the system: the file keeps its bytes and the
// folder's figures are not taken.
TEST_F(StringsTest, APathReadOtherwiseThanItsRecordIsNoPath) {
  const std::string folder = dir / "d";
  const std::string file = qvktest::join(folder, "f.bin");
  qvktest::makeDir(folder);
  qvktest::writeFile(file, "precious");
  using std::string_literals::operator""s;
  const std::string zero = "\0.evil"s;

  int32_t limit = -1;      // the case's limitPathLength
  bool noStorage = false;  // the case's withholdPathStorage
  const std::vector<PathMember> members =
      MembersTakingAPath([this]() -> host::Host& { return h(); }, folder,
                         [this, &limit, &noStorage](bool on) {
                           h().limitPathLength(on ? limit : -1);
                           h().withholdPathStorage(on && noStorage);
                         });
  struct Form {
    const char* what;
    bool zeroByte;   // the path and a zero byte, ".evil" after it
    int cut;         // bytes the record claims fewer than its text; -1: all of them
    bool noStorage;  // the record has no storage
  } forms[] = {{"a zero byte within the length", true, 0, false},
               {"a record of length 0", false, -1, false},
               {"a record shorter than its text", false, 1, false},
               {"a record without storage", false, 0, true}};
  for (double v : {4.9, 2008.0})
    for (bool wide : {false, true}) {
      host::HostOptions o = version(v);
      o.pathForm = wide ? host::PathForm::UTF16 : host::PathForm::ByVersion;
      reload(o);
      for (const PathMember& m : members)
        for (const Form& f : forms) {
          SCOPED_TRACE(std::string(m.what) + ", " + f.what + (v < 5 ? ", version 4.9" : "") +
                       (wide ? ", UTF-16 paths" : ""));
          std::string path = m.onFolder ? folder : file;
          ObjectRef item = h().folderItem(f.zeroByte ? path + zero : path);
          int32_t bytes = static_cast<int32_t>(path.size()) * (wide ? 2 : 1);  // ASCII paths
          limit = f.cut < 0 ? 0 : bytes - f.cut;
          if (f.zeroByte) limit = -1;
          noStorage = f.noStorage;
          h().limitPathLength(limit);
          h().withholdPathStorage(noStorage);
          platform().resetCounts();
          EXPECT_TRUE(m.answersAsForNoPath(item));
          h().limitPathLength(-1);
          h().withholdPathStorage(false);
          EXPECT_EQ(pathCalls(platform()), 0);
          EXPECT_EQ(qvktest::readFile(file), "precious");
        }
    }
}

// A host whose conversions err: the forms of a whole path it converts claim fewer bytes than
// their text (one byte: an odd UTF-16 length, 8-bit text that goes on past it). A host that
// gives UTF-8 paths has no whole form of them for either route, so every member that takes a
// folder item's path answers as for no path and hands the system nothing.
TEST_F(StringsTest, AConvertedPathThatIsNotWholeIsNoPath) {
  const std::string folder = dir / "d";
  const std::string file = qvktest::join(folder, "f.bin");
  qvktest::makeDir(folder);
  qvktest::writeFile(file, "precious");
  host::HostOptions o = version(2008.0);
  o.pathForm = host::PathForm::UTF8;
  reload(o);
  for (const PathMember& m :
       MembersTakingAPath([this]() -> host::Host& { return h(); }, folder,
                          [this](bool on) { h().limitConvertedLength(on ? 1 : -1); })) {
    SCOPED_TRACE(m.what);
    ObjectRef item = h().folderItem(m.onFolder ? folder : file);
    h().limitConvertedLength(1);
    platform().resetCounts();
    EXPECT_TRUE(m.answersAsForNoPath(item));
    h().limitConvertedLength(-1);
    EXPECT_EQ(pathCalls(platform()), 0);
    EXPECT_EQ(qvktest::readFile(file), "precious");
  }
}

// UTF-16 units whose low or high byte is zero (一 is 00 4E, Ā 00 01, "a" 61 00) are whole text:
// only a zero unit ends a path. A host that gives UTF-16 paths reaches the folder and its file.
TEST_F(StringsTest, AUtf16PathWhoseUnitsHoldZeroBytesIsWhole) {
  const std::string folder = dir / "a\xE4\xB8\x80\xC4\x80";  // a一Ā
  const std::string file = qvktest::join(folder, "f.bin");
  qvktest::makeDir(folder);
  qvktest::writeFile(file, "precious");
  host::HostOptions o;
  o.pathForm = host::PathForm::UTF16;
  reload(o);
  ObjectRef list = h().newInstance("FileListQVK", {Value(h().folderItem(folder))});
  ASSERT_EQ(h().get(list, "Count").asInteger(), 1);
  ObjectRef entry = h().call(list, "Item", {0}).object;
  ASSERT_TRUE(entry);
  ObjectRef stream = h().call(entry, "OpenAsMegafileQVK", {false}).object;
  ASSERT_TRUE(stream);
  EXPECT_EQ(h().get(stream, "Length").asDouble(), 8);
  h().call(stream, "Close");
}

// ---- Every form of path a host gives -----------------------------------------------------------

struct PathFormRow {
  const char* what;
  host::PathForm form;
};
const PathFormRow kPathForms[] = {{"system encoding", host::PathForm::System},
                                  {"UTF-8", host::PathForm::UTF8},
                                  {"UTF-16", host::PathForm::UTF16}};

// The host answers REALpathFromFolderItem in the system code page, in UTF-8 or in UTF-16, on
// 4.9, 5.0 and 2008: every member that takes a folder item answers alike, asking for the path
// once. A member with an 8-bit route only (the file facts, the walk) has no path from a UTF-16
// host before 5.0, which cannot convert it to the system encoding: it answers as for no path
// and hands the system nothing. No 8-bit call ever gets UTF-16 text: on such a host the create
// whose UTF-16 attempt fails makes no file (its 8-bit text would be "C", or "/" natively).
TEST_F(StringsTest, EveryPathFormAndVersionReachesTheSameEntries) {
  const std::string folder = dir / "d";
  const std::string file = qvktest::join(folder, "f.bin");
  qvktest::makeDir(qvktest::join(folder, "s"));
  qvktest::writeFile(file, "precious");
  qvktest::writeFile(qvktest::join(qvktest::join(folder, "s"), "t.bin"), "abc");

  const std::vector<ReachingMember> members = membersReaching(folder, file);
  for (double v : {4.9, 5.0, 2008.0})
    for (const PathFormRow& f : kPathForms) {
      host::HostOptions o = version(v);
      o.pathForm = f.form;
      reload(o);
      for (const ReachingMember& m : members) {
        SCOPED_TRACE(std::string(m.what) + ", " + f.what + " paths, version " + std::to_string(v));
        bool noRoute = m.narrowOnly && f.form == host::PathForm::UTF16 && v < 5;
        platform().resetCounts();
        EXPECT_EQ(m.reached(), !noRoute);
        EXPECT_EQ(h().called("REALpathFromFolderItem"), 1);
        if (noRoute) {
          EXPECT_EQ(pathCalls(platform()), 0);
        }
        if (f.form == host::PathForm::UTF16 && v < 5) {
          EXPECT_EQ(platform().calls(host::Call::CreateFileA) +
                        platform().calls(host::Call::FindFirstFileA) +
                        platform().calls(host::Call::GetFileAttributesA) +
                        platform().calls(host::Call::GetCompressedFileSizeA),
                    0);
        }
      }
      if (f.form == host::PathForm::UTF16 && v < 5) {
        SCOPED_TRACE("a create whose UTF-16 attempt fails");
        platform().fail(host::Call::CreateFileW, 1, ERROR_ACCESS_DENIED);
        platform().resetCounts();
        ObjectRef item = h().folderItem(qvktest::join(folder, "new.bin"));
        EXPECT_TRUE(h().call(item, "CreateMegafileQVK", {Value(), Value()}).isNil());
        EXPECT_EQ(platform().calls(host::Call::CreateFileA), 0);
        EXPECT_FALSE(qvktest::exists(qvktest::join(folder, "new.bin")));
      }
      EXPECT_EQ(qvktest::readFile(file), "precious");
    }
}

}  // namespace
