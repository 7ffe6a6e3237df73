// GetFileAttributesA and GetCompressedFileSizeA: the bits and sizes of one path, and their
// failures.
#include "tests/platform/platform_fixture.h"
#include "tests/platform/platform_system.h"

namespace qvk::conformance {
namespace {

using AttributesTest = PlatformTest;

// The attribute query fails with INVALID_FILE_ATTRIBUTES and the code Windows gives.
TEST_F(AttributesTest, AttributeFailures) {
  Write("file.txt", "x");
  struct Case {
    const char* name;
    DWORD error;
  } cases[] = {
      {"missing.txt", ERROR_FILE_NOT_FOUND},
      {"missing\\x.txt", ERROR_PATH_NOT_FOUND},
      {"file.txt\\x", ERROR_PATH_NOT_FOUND},
      {"file.txt\\", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(A(c.name).c_str()), INVALID_FILE_ATTRIBUTES) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A file the file system marks compressed (the Linux inode flag) answers
// FILE_ATTRIBUTE_COMPRESSED beside its other bits; an unmarked one does not.
TEST_F(AttributesTest, CompressedFlag) {
  if (qvktest::onWindows()) GTEST_SKIP() << "Wine can mark no file compressed";
  Write("plain.bin", "x");
  Write("packed.bin", "x");
  if (!MarkCompressed(Path("packed.bin")))
    GTEST_SKIP() << "this file system keeps no compression flag";
  EXPECT_EQ(GetFileAttributesA(A("packed.bin").c_str()),
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED);
  EXPECT_EQ(GetFileAttributesA(A("plain.bin").c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

// A folder answers with or without its separator; the test's folder is a plain one.
TEST_F(AttributesTest, Folders) {
  fs::create_directory(Path("sub"));
  EXPECT_EQ(GetFileAttributesA(A("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((A("sub") + "\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(A("sub\\..\\sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

// The compressed size is the space on disk and never more than the size: a written file
// answers its size (a small one no more than its size); a folder 0.
TEST_F(AttributesTest, CompressedSizeOfWrittenFiles) {
  Write("one.bin", "1");
  Write("mb.bin", std::string(1 << 20, 'z'));
  fs::create_directory(Path("sub"));
  struct Case {
    const char* name;
    uint64_t atMost, atLeast;
  } cases[] = {{"one.bin", 1, 0}, {"mb.bin", 1 << 20, 1 << 19}, {"sub", 0, 0}};
  for (const Case& c : cases) {
    DWORD high = 77;
    SetLastError(12345);
    DWORD low = GetCompressedFileSizeA(A(c.name).c_str(), &high);
    uint64_t size = Join(high, low);
    EXPECT_LE(size, c.atMost) << c.name;
    EXPECT_GE(size, c.atLeast) << c.name;
    EXPECT_EQ(GetLastError(), 12345u) << c.name << ": success leaves the last error";
  }
}

// A sparse file takes less space than its size.
TEST_F(AttributesTest, CompressedSizeOfASparseFile) {
  MakeSparse("sparse.bin", 5 * (uint64_t{1} << 30));
  DWORD high = 77;
  DWORD low = GetCompressedFileSizeA(A("sparse.bin").c_str(), &high);
  todoWine("Wine answers the logical size of a sparse file",
           [&] { EXPECT_LT(Join(high, low), uint64_t{1} << 20); });
}

// A failed query answers INVALID_FILE_SIZE with a non-zero last error and leaves the high half.
TEST_F(AttributesTest, CompressedSizeFailures) {
  struct Case {
    const char* name;
    DWORD error;
  } cases[] = {{"missing.bin", ERROR_FILE_NOT_FOUND}, {"missing\\x.bin", ERROR_PATH_NOT_FOUND}};
  for (const Case& c : cases) {
    DWORD high = 77;
    SetLastError(0);
    EXPECT_EQ(GetCompressedFileSizeA(A(c.name).c_str(), &high), INVALID_FILE_SIZE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    EXPECT_EQ(high, 77u) << c.name;
  }
}

}  // namespace
}  // namespace qvk::conformance
