// Test support: temporary fixture folders, files made to measure, and the base fixture that
// gives each test a fresh host and proves at its end that nothing leaked.
//
// Paths are full native paths as UTF-8 text, as host::Host::folderItem takes them: "/tmp/..."
// natively, "C:\\users\\...\\Temp\\..." under Wine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/platform_calls.h"
#include "tests/support/wine.h"  // onWindows, underWine

namespace qvktest {

char separator();  // '\\' on Windows, '/' natively
std::string join(const std::string& folder, const std::string& name);
// `prefix` followed by n in decimal: numbered("e", 12) is "e12". (GCC 12 warns, falsely, with
// -Wrestrict where it inlines "text" + std::to_string(n); this one is built out of line.)
std::string numbered(std::string_view prefix, long long n);

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return join(path_, name); }

 private:
  std::string path_;
};

// Natively, our layer keeps the share-mode record of this process and of every process it starts
// (qvk, the tests' own programs: QVK_TEST_SHARE_RECORD) in `folder`, so that no test makes one
// where the user's identity places it. Nothing on Windows, where the system keeps share modes.
void placeShareRecords(const std::string& folder);

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);  // empty when it cannot be read
bool exists(const std::string& path);
uint64_t fileSize(const std::string& path);
void makeDir(const std::string& path);  // with its parents
void removeAll(const std::string& path);
// A file of `size` bytes that occupies little space (sparse where the file system allows).
void makeSparseFile(const std::string& path, uint64_t size);
// Writes bytes at an offset of an existing file, leaving the rest as it is.
void writeAt(const std::string& path, uint64_t offset, std::string_view bytes);
// Windows: sets the hidden attribute; natively there is none (names beginning with a dot are
// hidden on both builds). Answers whether it was set.
bool setHiddenAttribute(const std::string& path);
bool hasHiddenAttribute(const std::string& path);  // never natively
// Sets the last-write (and where possible creation) time, in seconds since 1970 UTC plus ns.
void setModificationTime(const std::string& path, int64_t unixSeconds, int32_t nanoseconds = 0);

// ---- Double-byte code pages ----
// A name whose last character, in the system code page, ends in the byte 0x5C of a backslash:
// 表 under code page 932, 乗 under 936, 許 under 950. Under a code page without such
// characters, 表 (then nothing shows the trait, and an 8-bit route may not hold the name at all:
// see holdsInSystemCodePage).
std::string trailByteName();
bool holdsInSystemCodePage(const std::string& utf8);  // the 8-bit calls can name it
// Makes in `root` the folder trailByteName() holding a.txt (5 bytes) and sub/b.txt (7 bytes),
// beside a file of that name and "y.txt" (1,000 bytes) and a folder of that name and "x"
// holding c.txt (100 bytes): what a search of the folder's path without its separator finds
// instead. Answers the folder's path.
std::string makeTrailByteTree(const std::string& root);
// The ANSI code page of the system's 8-bit calls: GetACP on Windows; natively our layer's, UTF-8
// (65001) unless the run names another in QVK_ANSI_CODE_PAGE.
unsigned systemCodePage();

// Seconds between 1904-01-01 and 1970-01-01 (UTC).
constexpr int64_t kSeconds1904To1970 = 2082844800;

// Base fixture: a fresh Host for each test (options() may be overridden), and a TearDown that
// fails the test when any host reference, string, block, file, search or allocation is left.
class HostTest : public ::testing::Test {
 protected:
  virtual host::HostOptions options() { return {}; }
  void SetUp() override;
  void TearDown() override;
  host::Host& h() { return *host_; }
  host::Platform& platform() { return host_->platform(); }
  // Drops the host and loads a fresh one with other options (for version or entry tests).
  void reload(host::HostOptions o);

  std::unique_ptr<host::Host> host_;
};

}  // namespace qvktest
