// The folderitem file-facts methods as host code sees them: lengths of real files (a sparse
// one past 4 GiB among them), missing files and items without a path, the all-ones rule of
// the compressed length, the attribute flags, and the fork-deletion methods that change
// nothing.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/calls.h"
#include "tests/support/support.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "platform/linux/layer.h"  // SetLastError
#endif

namespace {

using host::ObjectRef;
using qvktest::TempDir;

const char* const kDataLengths[] = {
    "PhysicalFileDataLengthQVK",
    "LogicalFileDataLengthQVK",
    "PhysicalFileTotalLengthQVK",
    "LogicalFileTotalLengthQVK",
};
const char* const kResLengths[] = {"PhysicalFileResLengthQVK", "LogicalFileResLengthQVK"};
const char* const kFlags[] = {"IsCompressedFileQVK", "IsEncryptedFileQVK"};
const char* const kDeletions[] = {"DeleteResourceForkQVK", "DeleteDataForkQVK"};

// The Windows calls the facts are made of.
const host::Call kFactCalls[] = {host::Call::FindFirstFileA, host::Call::FindClose,
                                 host::Call::GetCompressedFileSizeA,
                                 host::Call::GetFileAttributesA};

// The file's size on disk as the system reports it: Windows's own compressed size; natively the
// blocks the file system has given the file, never more than the file's size (a file that is
// neither sparse nor compressed reports its size, as on Windows).
uint64_t onDiskBytes(const std::string& path, [[maybe_unused]] uint64_t size) {
#ifdef _WIN32
  std::filesystem::path native(std::u8string(path.begin(), path.end()));
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(native.c_str(), &high);
  return (static_cast<uint64_t>(high) << 32) | low;
#else
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  uint64_t blocks = static_cast<uint64_t>(st.st_blocks) * 512;
  return blocks < size ? blocks : size;
#endif
}

class FileFactsTest : public qvktest::HostTest {
 protected:
  double number(const ObjectRef& item, const char* method) {
    return h().call(item, method).asDouble();
  }
  bool flag(const ObjectRef& item, const char* method) {
    return h().call(item, method).asBoolean();
  }
  int factCalls() {
    int n = 0;
    for (host::Call c : kFactCalls) n += platform().calls(c);
    return n;
  }

  TempDir dir;
};

// Every data and total length, physical and logical alike, is the file's size, high word
// included; the resource lengths are 0; the compressed length is what the disk holds.
TEST_F(FileFactsTest, LengthsOfRealFiles) {
  struct Case {
    const char* name;
    uint64_t size;
    bool sparse;
  } cases[] = {
      {"empty", 0, false},
      {"small.bin", 1234, false},
      {"caf\xC3\xA9.txt", 77, false},          // a name outside ASCII
      {"big.bin", (5ull << 30) + 4097, true},  // past 4 GiB: the high word counts
      {"exactly4g.bin", 4ull << 30, true},     // low word 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The facts take 8-bit paths alone: é has none under code page 932 or 950.
    if (!qvktest::holdsInSystemCodePage(c.name)) continue;
    std::string path = dir / c.name;
    if (c.sparse) {
      qvktest::makeSparseFile(path, c.size);
      qvktest::writeAt(path, c.size - 5, "tail!");  // some data on disk at the far end
    } else {
      qvktest::writeFile(path, std::string(c.size, 'x'));
    }
    ObjectRef item = h().folderItem(path);
    for (const char* m : kDataLengths) EXPECT_EQ(number(item, m), static_cast<double>(c.size)) << m;
    for (const char* m : kResLengths) EXPECT_EQ(number(item, m), 0.0) << m;

    double compressed = number(item, "CompressedFileLengthQVK");
    uint64_t onDisk = onDiskBytes(path, c.size);
    EXPECT_EQ(compressed, static_cast<double>(onDisk));
    EXPECT_LE(compressed, static_cast<double>(c.size));
    if (c.sparse && onDisk < c.size) {  // the file system keeps it sparse
      EXPECT_GT(compressed, 0.0);
      EXPECT_LT(compressed, static_cast<double>(c.size));
    }
    for (const char* m : kFlags) EXPECT_FALSE(flag(item, m)) << m;
  }
}

// A missing file, a name with wildcards (which names no file, though a search on it would
// find the file beside it), and a folder item with no path at all: every length is 0 and both
// flags are false. With no path no Windows call is made.
TEST_F(FileFactsTest, NoFileMeansZeroAndFalse) {
  qvktest::writeFile(dir / "a1", std::string(10, 'x'));
  for (const char* name : {"missing", "a?", "*"}) {
    SCOPED_TRACE(name);
    ObjectRef item = h().folderItem(dir / name);
    for (const char* m : kDataLengths) EXPECT_EQ(number(item, m), 0.0) << m;
    for (const char* m : kResLengths) EXPECT_EQ(number(item, m), 0.0) << m;
    EXPECT_EQ(number(item, "CompressedFileLengthQVK"), 0.0);
    for (const char* m : kFlags) EXPECT_FALSE(flag(item, m)) << m;
  }

  ObjectRef item = h().folderItem(dir / "a1");
  std::vector<const char*> answering(std::begin(kDataLengths), std::end(kDataLengths));
  answering.push_back("CompressedFileLengthQVK");
  for (const char* m : answering) {
    h().failCall(host::Failable::REALpathFromFolderItem, 1);
    platform().resetCounts();
    EXPECT_EQ(number(item, m), 0.0) << m;
    EXPECT_EQ(factCalls(), 0) << m;
  }
  for (const char* m : kFlags) {
    h().failCall(host::Failable::REALpathFromFolderItem, 1);
    platform().resetCounts();
    EXPECT_FALSE(flag(item, m)) << m;
    EXPECT_EQ(factCalls(), 0) << m;
  }
  h().failCall(host::Failable::REALpathFromFolderItem, 0);
}

// The resource lengths and the deletion methods never look at the file: no path is asked
// for and no Windows call is made. The deletions leave the file byte for byte as it was.
TEST_F(FileFactsTest, ForkMembersTouchNothing) {
  std::string path = dir / "keep.bin";
  std::string content;
  for (int i = 0; i < 3000; ++i) content.push_back(static_cast<char>(i * 7));
  qvktest::writeFile(path, content);
  ObjectRef item = h().folderItem(path);

  h().resetCounts();
  platform().resetCounts();
  for (const char* m : kResLengths) EXPECT_EQ(number(item, m), 0.0) << m;
  for (const char* m : kDeletions) EXPECT_TRUE(h().call(item, m).isNil()) << m;
  EXPECT_EQ(h().called("REALpathFromFolderItem"), 0);
  EXPECT_EQ(factCalls(), 0);
  EXPECT_EQ(platform().calls(host::Call::CreateFileA) + platform().calls(host::Call::CreateFileW),
            0);
  EXPECT_EQ(qvktest::readFile(path), content);

  // Also on an item with no path: still 0, and the pending failure is not used up.
  h().failCall(host::Failable::REALpathFromFolderItem, 1);
  for (const char* m : kResLengths) EXPECT_EQ(number(item, m), 0.0) << m;
  EXPECT_EQ(number(item, "PhysicalFileDataLengthQVK"), 0.0);  // this one takes the failure
  EXPECT_EQ(number(item, "PhysicalFileDataLengthQVK"), static_cast<double>(content.size()));
}

// ---- The all-ones rule ---------------------------------------------------------------------

DWORD gLow = 0;
DWORD gHigh = 0;
DWORD gError = 0;
DWORD WINAPI FakeCompressedSize(LPCSTR, LPDWORD high) {
  if (high) *high = gHigh;
  SetLastError(gError);
  return gLow;
}

// A low word of all ones is a size when GetLastError says 0 and a failure otherwise; any
// other low word is a size whatever the last error holds.
TEST_F(FileFactsTest, CompressedLengthAllOnesRule) {
  struct Case {
    DWORD low, high, error;
    double expected;
  } cases[] = {
      {0xFFFFFFFFu, 0, 0, 4294967295.0},
      {0xFFFFFFFFu, 1, 0, 8589934591.0},
      {0xFFFFFFFFu, 0, ERROR_FILE_NOT_FOUND, 0},
      {0xFFFFFFFFu, 2, ERROR_ACCESS_DENIED, 0},
      {0x1234, 3, ERROR_ACCESS_DENIED, 3.0 * 4294967296.0 + 0x1234},
      {0, 0, 0, 0},
  };
  std::string path = dir / "f";
  qvktest::writeFile(path, "x");
  ObjectRef item = h().folderItem(path);
  qvktest::replace(QVK_CALL(GetCompressedFileSizeA), &FakeCompressedSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.low << " high " << c.high << " error " << c.error);
    gLow = c.low;
    gHigh = c.high;
    gError = c.error;
    platform().resetCounts();
    EXPECT_EQ(number(item, "CompressedFileLengthQVK"), c.expected);
    EXPECT_EQ(platform().calls(host::Call::GetLastError), 1);  // read in every case
  }
  qvktest::restore(QVK_CALL(GetCompressedFileSizeA));
}

// ---- Attribute flags -----------------------------------------------------------------------

DWORD gAttributes = 0;
DWORD WINAPI FakeAttributes(LPCSTR) { return gAttributes; }

// Each flag is its own bit; the failure value, all bits set, is neither flag.
TEST_F(FileFactsTest, FlagsFollowTheirAttributeBits) {
  struct Case {
    DWORD attributes;
    bool compressed, encrypted;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, false, false},
      {FILE_ATTRIBUTE_COMPRESSED, true, false},
      {FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_HIDDEN, false, true},
      {FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED, true, true},
      {INVALID_FILE_ATTRIBUTES, false, false},
  };
  std::string path = dir / "f";
  qvktest::writeFile(path, "x");
  ObjectRef item = h().folderItem(path);
  qvktest::replace(QVK_CALL(GetFileAttributesA), &FakeAttributes);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attributes);
    gAttributes = c.attributes;
    EXPECT_EQ(flag(item, "IsCompressedFileQVK"), c.compressed);
    EXPECT_EQ(flag(item, "IsEncryptedFileQVK"), c.encrypted);
  }
  qvktest::restore(QVK_CALL(GetFileAttributesA));
}

// A file the file system itself keeps compressed (chattr +c, where the file system offers it).
TEST_F(FileFactsTest, FileCompressedByTheFileSystem) {
  if (qvktest::onWindows()) GTEST_SKIP() << "chattr is a Linux tool; Wine reports no compression";
  std::string path = dir / "squeezed.txt";
  qvktest::writeFile(path, std::string(64 * 1024, 'z'));
  std::string command = "chattr +c '" + path + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "the file system of " << dir.path() << " does not take chattr +c";
  ObjectRef item = h().folderItem(path);
  EXPECT_TRUE(flag(item, "IsCompressedFileQVK"));
  EXPECT_FALSE(flag(item, "IsEncryptedFileQVK"));
  EXPECT_EQ(number(item, "LogicalFileDataLengthQVK"), 64.0 * 1024);
}

// Files in a folder whose name ends in the byte 0x5C of a double-byte character (表 under code
// page 932), at the top of a temporary folder and below it: the facts are those of the file
// itself, on a host that gives paths in the system code page (4.9) and on one that gives UTF-8
// (2008). The facts take 8-bit paths alone: they need a code page that holds the name.
TEST_F(FileFactsTest, FilesInAFolderWhoseNameEndsInATrailByteAnswerTheirOwnLengths) {
  const std::string name = qvktest::trailByteName();
  if (!qvktest::holdsInSystemCodePage(name))
    GTEST_SKIP() << "the system code page cannot hold " << name << ": no 8-bit path names it";
  const std::string folders[] = {qvktest::makeTrailByteTree(dir.path()),
                                 qvktest::makeTrailByteTree(dir / "lower")};
  for (double version : {4.9, 2008.0}) {
    host::HostOptions o;
    o.version = version;
    reload(o);
    for (const std::string& folder : folders) {
      SCOPED_TRACE(folder + ", version " + std::to_string(version));
      EXPECT_EQ(number(h().folderItem(qvktest::join(folder, "a.txt")), "PhysicalFileDataLengthQVK"),
                5);
      const std::string b = qvktest::join(qvktest::join(folder, "sub"), "b.txt");
      EXPECT_EQ(number(h().folderItem(b), "LogicalFileTotalLengthQVK"), 7);
      EXPECT_GT(number(h().folderItem(b), "CompressedFileLengthQVK"), 0);
    }
  }
}

}  // namespace
