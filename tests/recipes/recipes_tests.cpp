// The recipes of docs/recipes.md, their logic step for step as host code through the host, run
// clean and then once for each call N of the plug-in with the Nth platform call failing (and,
// for the copy, each of the host's renames failing in turn): no recipe loses data. The copy
// leaves the target as it was or the whole copy, with no file of its own left but a whole copy
// kept under its partial name where it could not be given the target's; the append leaves every
// byte that was there; the readers and the measurement change no file.
//
// Sections: the recipes; the sweeps.
#include <filesystem>
#include <functional>

#include "tests/support/support.h"

namespace qvktest {
namespace {

using host::ObjectRef;
using host::Value;
namespace fs = std::filesystem;

constexpr const char* kOpen = "OpenAsMegafileQVK(write as Boolean) as MegafileQVK";
constexpr const char* kCreate =
    "CreateMegafileQVK(MacType as string, MacCreator as string) as MegafileQVK";

// ---- The recipes ------------------------------------------------------------------------------
// The host's own file operations, which the recipes use beside the plug-in: FolderItem.Name
// renames (failing where the test says), Delete, Exists.
struct HostFiles {
  int renames = 0, failRename = 0;  // the failRename-th rename fails; 0: none
  bool rename(const std::string& from, const std::string& to) {
    if (++renames == failRename) return false;
    std::error_code error;
    fs::rename(fs::u8path(from), fs::u8path(to), error);
    return !error;
  }
};

// "Copy a large file in blocks", CopyLargeFile and PutInPlace, with blocks of `block` bytes.
bool CopyLargeFile(host::Host& h, HostFiles& files, const std::string& source,
                   const std::string& target, int block) {
  const std::string partial = target + ".part", old = target + ".old";
  if (exists(partial)) return false;
  ObjectRef src = h.call(h.folderItem(source), kOpen, {Value(false)}).object;
  if (!src) return false;
  ObjectRef dst =
      h.call(h.folderItem(partial), kCreate, {Value(h.newString("")), Value(h.newString(""))})
          .object;
  if (!dst) {
    h.call(src, "Close");
    return false;
  }
  const double total = h.get(src, "Length").asDouble();
  double done = 0;
  while (done < total) {
    const int want = total - done < block ? int(total - done) : block;
    ObjectRef got = h.call(src, "ReadBlock(count as integer) as memoryblock", {Value(want)}).object;
    if (!got) break;
    h.call(dst, "WriteBlock(data as memoryblock,count as integer)",
           {Value(got), Value(h.blockSize(got))});
    done += h.blockSize(got);
    if (h.get(dst, "Position").asDouble() != done) break;
  }
  const bool ok = done == total && h.get(dst, "Length").asDouble() == total &&
                  !h.call(src, "ReadBlock(count as integer) as memoryblock", {Value(1)}).object;
  h.call(src, "Close");
  h.call(dst, "Close");
  if (!ok) {
    removeAll(partial);
    return false;
  }
  if (exists(target)) {  // PutInPlace
    if (exists(old)) return false;
    if (!files.rename(target, old)) return false;
  }
  if (!files.rename(partial, target)) {
    if (exists(old)) files.rename(old, target);
    return false;
  }
  if (exists(old)) removeAll(old);
  return true;
}

// "Append to a file": a long and a string at the end.
void Append(host::Host& h, const std::string& file) {
  ObjectRef item = h.folderItem(file);
  ObjectRef s = h.call(item, kOpen, {Value(true)}).object;
  if (!s) return;
  const double ending = h.get(s, "Length").asDouble();
  if (ending != h.call(item, "LogicalFileDataLengthQVK").asDouble()) {
    h.call(s, "Close");
    return;
  }
  h.set(s, "Position", Value(ending));
  if (h.get(s, "Position").asDouble() != ending) {
    h.call(s, "Close");
    return;
  }
  h.set(s, "LittleEndian", Value(true));
  h.call(s, "WriteLong", {Value(7)});
  h.call(s, "WritePString", {Value(h.newString("event"))});
  h.call(s, "Close");
}

// "Read a binary header of mixed byte order", "Show still counting", "Skip hidden folders":
// readers and a measurement.
void ReadAndMeasure(host::Host& h, const std::string& file, const std::string& folder) {
  if (ObjectRef s = h.call(h.folderItem(file), kOpen, {Value(false)}).object) {
    h.call(s, "ReadLong");
    h.set(s, "LittleEndian", Value(true));
    h.call(s, "ReadShort");
    h.call(s, "Close");
  }
  if (ObjectRef size = h.newInstance("DirectorySizeQVK")) {
    h.set(size, "IgnoreHiddenFolderContent", Value(true));
    h.call(size, "Update(folder as folderitem, recursive as boolean, ticks as integer) as boolean",
           {Value(h.folderItem(folder)), Value(true), Value(1)});
    h.call(size, "Close");
  }
}

// ---- The sweeps -------------------------------------------------------------------------------
class RecipesTest : public HostTest {
 protected:
  // Runs `recipe` clean and then with the nth platform call failing, n = 1, 2, ... until a run
  // fails none; `check` after each, with the run's number (0: clean).
  void Sweep(const std::function<void()>& prepare, const std::function<void()>& recipe,
             const std::function<void(int)>& check) {
    for (int n = 0;; ++n) {
      SCOPED_TRACE("platform call " + std::to_string(n) + " failing");
      prepare();
      if (n) platform().failAny(n);
      recipe();
      const std::optional<host::Call> failed = platform().failedAny();
      platform().clear();
      if (n && !failed) break;
      SCOPED_TRACE(failed ? std::string("the failed call: ") + host::nameOf(*failed) : "");
      check(n);
      if (HasFailure()) break;
    }
  }
};

// The lines of the page that this host code mirrors: a change to a recipe fails here until the
// test does the same.
TEST(RecipesPage, HoldsTheLinesTheTestsRun) {
  std::string page = QVK_RECIPES_MD;
  if (onWindows()) {
    for (char& c : page)
      if (c == '/') c = '\\';
    page = "Z:" + page;
  }
  const std::string text = readFile(page);
  ASSERT_FALSE(text.empty()) << page;
  for (const char* line : {
           "Dim partial As FolderItem = target.Parent.Child(target.Name + \".part\")",
           "Dim dst As MegafileQVK = partial.CreateMegafileQVK(\"\", \"\")",
           "If dst.Position <> done Then Exit",
           "Dim ok As Boolean = (done = total) And (dst.Length = total) And (src.ReadBlock(1) = "
           "Nil)",
           "partial.Delete",
           "target.Name = old.Name",
           "If old.Exists Then old.Name = name",
           "If old.Exists Then old.Delete",
           "If ending <> f.LogicalFileDataLengthQVK Then",
           "If s.Position <> ending Then",
       })
    EXPECT_NE(text.find(line), std::string::npos) << "docs/recipes.md no longer has: " << line;
}

TEST_F(RecipesTest, ACopyThatFailsAnywhereKeepsTheTargetOrTheWholeCopy) {
  TempDir d;
  const std::string source = d / "source", target = d / "target";
  std::string bytes(10000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 1);
  writeFile(source, bytes);
  for (int failRename : {0, 1, 2}) {
    SCOPED_TRACE("the host's rename " + std::to_string(failRename) + " failing");
    bool ok = false;
    Sweep(
        [&] {
          writeFile(target, "the user's file");
          removeAll(target + ".part");
          removeAll(target + ".old");
        },
        [&] {
          HostFiles files{0, failRename};
          ok = CopyLargeFile(h(), files, source, target, 4096);
        },
        [&](int n) {
          const std::string now = readFile(target);
          EXPECT_TRUE(ok ? now == bytes : now == "the user's file")
              << (ok ? "copied" : "failed") << "; the target holds " << now.size() << " bytes";
          EXPECT_FALSE(exists(target + ".old"));
          if (exists(target + ".part")) {  // kept only where it could not take the name
            EXPECT_TRUE(readFile(target + ".part") == bytes);
          }
          if (n == 0) {
            EXPECT_EQ(ok, failRename == 0);
          }
        });
  }
}

TEST_F(RecipesTest, AnAppendThatFailsAnywhereKeepsWhatWasThere) {
  TempDir d;
  const std::string file = d / "events.bin";
  Sweep([&] { writeFile(file, "earlier events"); }, [&] { Append(h(), file); },
        [&](int) { EXPECT_EQ(readFile(file).rfind("earlier events", 0), 0u) << readFile(file); });
}

TEST_F(RecipesTest, ReadersAndMeasurementsThatFailAnywhereChangeNothing) {
  TempDir d;
  const std::string file = d / "header.bin", folder = d / "tree";
  writeFile(file, std::string("QVK!\x01\x02\x03\x04", 8));
  makeDir(join(folder, ".hidden"));
  writeFile(join(join(folder, ".hidden"), "inside"), "12345");
  writeFile(join(folder, "visible"), "123");
  Sweep([] {}, [&] { ReadAndMeasure(h(), file, folder); },
        [&](int) {
          EXPECT_EQ(readFile(file), std::string("QVK!\x01\x02\x03\x04", 8));
          EXPECT_EQ(readFile(join(join(folder, ".hidden"), "inside")), "12345");
          EXPECT_EQ(readFile(join(folder, "visible")), "123");
        });
}

}  // namespace
}  // namespace qvktest
