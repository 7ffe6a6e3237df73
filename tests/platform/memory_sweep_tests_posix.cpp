// When memory runs out inside the layer: every call answers as Windows does, with its failure
// and ERROR_NOT_ENOUGH_MEMORY, no C++ exception leaves it, and nothing it opened is left
// open. This program's operator new, and in a build without the sanitizers (which own malloc)
// its malloc and calloc too, fail at their nth call while a scenario runs, for n = 1, 2, ...
// until a run makes fewer calls. (Natively only: Windows's kernel32 does not allocate with
// them.)
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "tests/platform/platform_fixture.h"
#include "tests/support/failing_new.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMallocReplaced = false;
#else
constexpr bool kMallocReplaced = true;
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t bytes) {
  if (qvktest::FailsNow(qvktest::Failing::kMalloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
  if (qvktest::FailsNow(qvktest::Failing::kMalloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, bytes);
}
void* realloc(void* p, size_t bytes) {
  if (qvktest::FailsNow(qvktest::Failing::kMalloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, bytes);
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace qvk::conformance {
namespace {

using qvktest::Failing;

// What a scenario met: the first call that failed otherwise than it may, and its error.
struct Outcome {
  const char* call = nullptr;
  DWORD error = 0;
  bool stopped = false;  // a call failed (with ERROR_NOT_ENOUGH_MEMORY): the scenario ended
};

// Whether call `name` succeeded; a failure stops the scenario, and is a fault unless its
// error is ERROR_NOT_ENOUGH_MEMORY (or `allowed`, the end of a search).
bool Check(bool ok, const char* name, Outcome* o, DWORD allowed = ERROR_NOT_ENOUGH_MEMORY) {
  if (ok) return true;
  DWORD error = GetLastError();
  if (error == allowed) return false;
  o->stopped = true;
  if (error != ERROR_NOT_ENOUGH_MEMORY && !o->call) {
    o->call = name;
    o->error = error;
  }
  return false;
}

// Walks `folder` (8-bit) as the plug-in does, with no allocation of its own.
void Walk(const char* folder, int depth, Outcome* o) {
  char pattern[1024];
  if (snprintf(pattern, sizeof pattern, "%s\\*.*", folder) >= int(sizeof pattern)) return;
  WIN32_FIND_DATAA r;
  HANDLE search = FindFirstFileA(pattern, &r);
  if (!Check(search != INVALID_HANDLE_VALUE, "FindFirstFileA", o)) return;
  do {
    const char* name = r.cAlternateFileName[0] ? r.cAlternateFileName : r.cFileName;
    bool folderEntry = (r.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       !(r.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                       strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
    if (folderEntry && depth < 4) {
      char sub[1024];
      if (snprintf(sub, sizeof sub, "%s\\%s", folder, name) < int(sizeof sub))
        Walk(sub, depth + 1, o);
      if (o->stopped) break;
    }
  } while (FindNextFileA(search, &r));
  if (!o->stopped) Check(false, "FindNextFileA", o, ERROR_NO_MORE_FILES);
  FindClose(search);
}

struct Paths {
  std::string file, tree, pattern, exact;
  WString wideFile, widePattern;
};

// The calls of the conformance rows, each once, stopping at the first that fails.
void Scenario(const Paths& p, Outcome* o) {
  HANDLE f = CreateFileA(p.file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                         nullptr);
  if (!Check(f != INVALID_HANDLE_VALUE, "CreateFileA", o)) return;
  char data[16] = "0123456789";
  DWORD moved = 0;
  bool ok = Check(WriteFile(f, data, 10, &moved, nullptr), "WriteFile", o) &&
            Check(SetFilePointer(f, 2, nullptr, FILE_BEGIN) == 2, "SetFilePointer", o) &&
            Check(ReadFile(f, data, 4, &moved, nullptr), "ReadFile", o) &&
            Check(GetFileSize(f, nullptr) == 10, "GetFileSize", o) &&
            Check(SetEndOfFile(f), "SetEndOfFile", o);
  CloseHandle(f);
  if (!ok) return;
  HANDLE w = CreateFileW(p.wideFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (!Check(w != INVALID_HANDLE_VALUE, "CreateFileW", o)) return;
  CloseHandle(w);
  if (!Check(GetFileAttributesA(p.file.c_str()) != INVALID_FILE_ATTRIBUTES, "GetFileAttributesA",
             o) ||
      !Check(GetCompressedFileSizeA(p.file.c_str(), nullptr) != INVALID_FILE_SIZE,
             "GetCompressedFileSizeA", o))
    return;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 100);
  if (!Check(block != nullptr, "GlobalAlloc", o)) return;
  GlobalFree(block);
  WIN32_FIND_DATAW r;
  HANDLE search = FindFirstFileW(p.widePattern.c_str(), &r);  // a pattern to match
  if (!Check(search != INVALID_HANDLE_VALUE, "FindFirstFileW", o)) return;
  while (FindNextFileW(search, &r)) {
  }
  Check(false, "FindNextFileW", o, ERROR_NO_MORE_FILES);
  FindClose(search);
  if (o->stopped) return;
  WIN32_FIND_DATAA exact;
  search = FindFirstFileA(p.exact.c_str(), &exact);  // an exact path, through an alternate name
  if (!Check(search != INVALID_HANDLE_VALUE, "FindFirstFileA (exact)", o)) return;
  FindClose(search);
  Walk(p.tree.c_str(), 0, o);
}

class MemorySweepTest : public PlatformTest, public ::testing::WithParamInterface<Failing> {};

TEST_P(MemorySweepTest, EveryCallAnswersOutOfMemoryAndNoExceptionLeavesTheLayer) {
  if (GetParam() == Failing::kMalloc && !kMallocReplaced)
    GTEST_SKIP() << "the sanitizers own malloc here";
  Write("tree/a.txt", "a");
  Write("tree/sub/b.txt", "bb");
  Write("tree/sub/deep/c.txt", "ccc");
  Write("tree/.hidden/d", "d");
  fs::create_directory(Path("tree/" + std::string(90, 'n') + "\xC3\xA9" + std::string(90, 'm')));
  std::string longName(100, '\xff');  // too long for the 8-bit record: an alternate name
  fs::create_directory(Path("tree") / fs::path(longName));
  Write("tree/" + longName + "/e", "e");
  Paths p{
      A("file.bin"), A("tree"), "", "", Wide(Path("file.bin")), Wide(Path("tree")) + u"\\*.t?t"};
  // The exact path of the long-named folder, by the alternate name a search gives it.
  WIN32_FIND_DATAA r;
  Search listing(FindFirstFileA((p.tree + "\\*").c_str(), &r));
  ASSERT_TRUE(listing.ok());
  do
    if (r.cAlternateFileName[0]) p.exact = p.tree + "\\" + r.cAlternateFileName + "\\e";
  while (FindNextFileA(listing.get(), &r));
  ASSERT_FALSE(p.exact.empty());

  QvkLayerAccount before = QvkLayerAccountNow();
  long runs = 0;
  for (long n = 1; n < 100000; ++n) {
    Outcome o;
    bool escaped = false;
    qvktest::ArmFailing(GetParam(), n);
    try {
      Scenario(p, &o);
    } catch (...) {
      escaped = true;
    }
    long calls = qvktest::DisarmFailing();
    QvkLayerAccount after = QvkLayerAccountNow();
    EXPECT_FALSE(escaped) << "an exception left the layer, failing new number " << n;
    EXPECT_EQ(o.call, nullptr) << (o.call ? o.call : "") << " failed with " << o.error
                               << ", failing new number " << n;
    EXPECT_EQ(after.openFiles, before.openFiles) << n;
    EXPECT_EQ(after.openSearches, before.openSearches) << n;
    EXPECT_EQ(after.liveBlocks, before.liveBlocks) << n;
    if (HasFailure()) break;  // the first run that fails tells the story
    ++runs;
    if (calls < n) {  // no failure reached: the scenario ran whole
      EXPECT_FALSE(o.stopped);
      break;
    }
  }
  EXPECT_GT(runs, 10);
}

INSTANTIATE_TEST_SUITE_P(Failing, MemorySweepTest,
                         ::testing::Values(Failing::kNew, Failing::kMalloc),
                         [](const ::testing::TestParamInfo<Failing>& info) {
                           return info.param == Failing::kNew ? "OperatorNew" : "Malloc";
                         });

}  // namespace
}  // namespace qvk::conformance
