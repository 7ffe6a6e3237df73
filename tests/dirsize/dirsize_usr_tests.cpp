// Large real trees measured with DirectorySizeQVK agree with GNU find on the native build.
//
// The native Win32 layer reports a name beginning with a dot as hidden, and every link as its
// own entry, as Windows reports it (see the header of platform/linux/find.cpp): a link to a
// folder is a folder marked as a reparse point, which the walk counts and does not enter; any
// other link (to a file, dangling, or a loop) is a file of size 0, and so is a FIFO, socket
// or device. find, run without -L, lists every entry once and enters no link:
//
//   find TREE -mindepth 1 -printf '%y %Y %s %p\0'
//
// Each record gives the entry's own type (d for a folder, l for a link, f for a regular file),
// the type of what it leads to, its size in bytes and its path. Only regular files add bytes,
// so the bytes are the sum of `find TREE -type f -printf '%s\n'`, each name counted. An entry
// is hidden when its own name begins with a dot; hidden folders are entered, so everything
// below them is classed by its own name.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/support.h"

namespace {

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
  double size = type == 'f' ? std::stod(record.substr(4, pathAt - 5)) : 0;
  bool hidden = path[path.rfind('/') + 1] == '.';
  if (type == 'd' || (type == 'l' && target == 'd')) {
    ++(hidden ? f->hiddenFolders : f->visibleFolders);
  } else {
    ++(hidden ? f->hiddenFiles : f->visibleFiles);
    (hidden ? f->hiddenBytes : f->visibleBytes) += size;
  }
}

// Reads find's NUL-separated records for `tree`; false when find could not be run.
bool countWithFind(const std::string& tree, Figures* f) {
  std::string command = "find " + tree + " -mindepth 1 -printf '%y %Y %s %p\\0' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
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

bool operator==(const Figures& a, const Figures& b) {
  return a.visibleFiles == b.visibleFiles && a.hiddenFiles == b.hiddenFiles &&
         a.visibleFolders == b.visibleFolders && a.hiddenFolders == b.hiddenFolders &&
         a.visibleBytes == b.visibleBytes && a.hiddenBytes == b.hiddenBytes;
}

class DirSizeUsrTest : public qvktest::HostTest {};

TEST_F(DirSizeUsrTest, MeasuringUsrAndEtcAgreesWithGnuFind) {
  if (qvktest::onWindows()) GTEST_SKIP() << "compares with GNU find on the native build only";
  for (const char* tree : {"/usr", "/etc"}) {
    SCOPED_TRACE(tree);
    struct stat st;
    if (stat(tree, &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // absent here
    // A system tree may change while it is measured (a package installed, a cache written): the
    // walk is compared with find only when find answers the same before and after it.
    Figures expected, after;
    host::ObjectRef size;
    for (int attempt = 0; attempt < 3; ++attempt) {
      expected = after = Figures{};
      if (!countWithFind(tree, &expected)) GTEST_SKIP() << "GNU find could not be run on " << tree;
      host::ObjectRef folder = h().folderItem(tree);
      size =
          h().call(folder, "CalculateDirectorySizeQVK", {host::Value(true), host::Value(0)}).object;
      ASSERT_TRUE(size);
      if (countWithFind(tree, &after) && after == expected) break;
    }
    ASSERT_TRUE(after == expected) << tree << " kept changing while it was measured";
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
  }
}

}  // namespace
