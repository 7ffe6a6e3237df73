// A large real tree measured with DirectorySizeQVK agrees with GNU find on the native build.
//
// The native Win32 layer reports a name beginning with a dot as hidden, and a symbolic link
// through its target (see the header of platform/posix/find.cpp): a link to a folder is a
// folder marked as a reparse point, which the walk counts and does not enter; a link to a
// file is a file of its target's size; a dangling link is not there; a link that loops is a
// file of size 0. find, run without -L, lists every entry once and enters no link:
//
//   find /usr -mindepth 1 -printf '%y %Y %s %p\0'
//
// Each record gives the entry's own type (d for a folder, l for a link), the type of what it
// leads to (N: nothing, L: a loop), its size in bytes and its path; the size of a link's
// target is taken with stat(2). An entry is hidden when its own name begins with a dot; hidden
// folders are entered, so everything below them is classed by its own name.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/support.h"

namespace {

constexpr const char* kTree = "/usr";
constexpr const char* kFindCommand =
    "find /usr -mindepth 1 -printf '%y %Y %s %p\\0' 2>/dev/null";

struct Figures {
  int visibleFiles = 0;
  int hiddenFiles = 0;
  int visibleFolders = 0;
  int hiddenFolders = 0;
  double visibleBytes = 0;
  double hiddenBytes = 0;
};

// Counts one record of find's: "<type> <target type> <size> <path>".
void countRecord(const std::string& record, Figures* f) {
  char type = record[0], target = record[2];
  size_t pathAt = record.find(' ', 4) + 1;
  std::string path = record.substr(pathAt);
  double size = std::stod(record.substr(4, pathAt - 5));
  bool hidden = path[path.rfind('/') + 1] == '.';
  if (type == 'l') {
    if (target == 'N') return;  // dangling: not there
    type = target == 'd' ? 'd' : 'f';
    struct stat st;
    size = target == 'L' || target == 'd' || stat(path.c_str(), &st) != 0
               ? 0
               : static_cast<double>(st.st_size);
  }
  if (type == 'd') {
    ++(hidden ? f->hiddenFolders : f->visibleFolders);
  } else {
    ++(hidden ? f->hiddenFiles : f->visibleFiles);
    (hidden ? f->hiddenBytes : f->visibleBytes) += size;
  }
}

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
    countRecord(record, f);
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
