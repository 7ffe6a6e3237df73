// A large real tree measured with DirectorySizeQVK agrees with GNU find on the native build.
//
// The native Win32 layer reports a name beginning with a dot as hidden, and a symbolic link as
// the link itself, never followed: a file-like entry of the link's own size (see the header of
// platform/posix/find.cpp). find, run without -L, sees the same entries:
//
//   find /usr -mindepth 1 -printf '%y %s %f\0'
//
// Each record gives the entry's type (d for a folder), its size in bytes and its name. Every
// entry whose type is not d counts as a file of that size; it is hidden when its name begins
// with a dot. Hidden folders are entered, so everything below them is classed by its own name.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/support.h"

namespace {

constexpr const char* kTree = "/usr";
constexpr const char* kFindCommand = "find /usr -mindepth 1 -printf '%y %s %f\\0' 2>/dev/null";

struct Figures {
  int visibleFiles = 0;
  int hiddenFiles = 0;
  int visibleFolders = 0;
  int hiddenFolders = 0;
  double visibleBytes = 0;
  double hiddenBytes = 0;
};

// Reads find's NUL-separated records; false when find could not be run.
bool countWithFind(Figures* f) {
  FILE* pipe = popen(kFindCommand, "r");
  if (!pipe) return false;
  std::string record;
  int c;
  while ((c = fgetc(pipe)) != EOF) {
    if (c != '\0') {
      record.push_back(static_cast<char>(c));
      continue;
    }
    char type = record[0];
    size_t nameAt = record.find(' ', 2) + 1;
    double size = std::stod(record.substr(2, nameAt - 3));
    bool hidden = record[nameAt] == '.';
    if (type == 'd') {
      ++(hidden ? f->hiddenFolders : f->visibleFolders);
    } else {
      ++(hidden ? f->hiddenFiles : f->visibleFiles);
      (hidden ? f->hiddenBytes : f->visibleBytes) += size;
    }
    record.clear();
  }
  return pclose(pipe) == 0;
}

class DirSizeUsrTest : public qvktest::HostTest {};

TEST_F(DirSizeUsrTest, MeasuringUsrAgreesWithGnuFind) {
  if (qvktest::onWindows()) GTEST_SKIP() << "compares with GNU find on the native build only";
  struct stat st;
  if (stat(kTree, &st) != 0 || !S_ISDIR(st.st_mode)) GTEST_SKIP() << kTree << " is absent";
  Figures expected;
  if (!countWithFind(&expected)) GTEST_SKIP() << "GNU find could not be run";

  host::ObjectRef folder = h().folderItem(kTree);
  host::ObjectRef size =
      h().call(folder, "CalculateDirectorySizeQVK", {host::Value(true), host::Value(0)}).object;
  ASSERT_TRUE(size);
  auto num = [&](const char* p) { return h().get(size, p).asDouble(); };
  EXPECT_EQ(num("VisibleFilesCount"), expected.visibleFiles);
  EXPECT_EQ(num("HiddenFilesCount"), expected.hiddenFiles);
  EXPECT_EQ(num("VisibleFolderCount"), expected.visibleFolders);
  EXPECT_EQ(num("HiddenFolderCount"), expected.hiddenFolders);
  EXPECT_EQ(num("VisibleLogicalDataForkSize"), expected.visibleBytes);
  EXPECT_EQ(num("HiddenLogicalDataForkSize"), expected.hiddenBytes);
  EXPECT_EQ(num("ItemCount"), expected.visibleFiles + expected.hiddenFiles +
                                  expected.visibleFolders + expected.hiddenFolders);
  EXPECT_EQ(num("LogicalTotalSize"), expected.visibleBytes + expected.hiddenBytes);
  size.reset();
}

}  // namespace
