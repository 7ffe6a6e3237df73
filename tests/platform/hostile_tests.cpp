// What a hostile caller or a hostile neighbour may try: names that pose as other names, a
// folder swapped for a link while a walk goes down the tree, entries exchanged while they are
// listed, a folder that loses its search right while it is listed, a FIFO whose writer waits
// for a reader, and another program's lease.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

using HostileTest = PlatformTest;

std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Names that pose as others --------------------------------------------------------------

// A unit of U+F000..U+F0FF is an ordinary character of a name on Windows: two of them are no
// "..", and one after "secre" is no "t". Nothing outside the folder is opened, emptied or
// found, and the plain name is not reached by the other.
TEST_F(HostileTest, NoUnitOfThePrivateRangeStandsForADotOrAPlainCharacter) {
  Write("config.txt", "keep");
  Write("secret", "hidden");
  fs::create_directory(Path("uploads"));
  const WString uploads = Wide(Path("uploads"));
  const WString dots = WString(1, WCHAR(0xF02E)) + WCHAR(0xF02E);
  const WString escape = uploads + W("\\") + dots + W("\\config.txt");
  const WString alias = Wide(Path("secre")) + WCHAR(0xF074);
  const std::string escapeA = Narrow(Path("uploads")) + "\\\xEF\x80\xAE\xEF\x80\xAE\\config.txt";
  const std::string aliasA = A("secre") + "\xEF\x81\xB4";
  for (DWORD disposition : {DWORD(CREATE_ALWAYS), DWORD(TRUNCATE_EXISTING), DWORD(OPEN_EXISTING)}) {
    File w(CreateFileW(escape.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0,
                       nullptr));
    EXPECT_FALSE(w.ok()) << disposition;
    File a(CreateFileA(escapeA.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0,
                       nullptr));
    EXPECT_FALSE(a.ok()) << disposition;
  }
  EXPECT_EQ(Content(Path("config.txt")), "keep");
  for (const WString& path : {escape, alias}) {
    File w(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr));
    EXPECT_FALSE(w.ok()) << Utf8(path.c_str());
    DWORD error = 0;
    EXPECT_TRUE(FindAllW(path, &error).empty()) << Utf8(path.c_str());
  }
  DWORD error = 0;
  EXPECT_TRUE(FindAllW(uploads + W("\\") + dots + W("\\*"), &error).empty());
  for (const std::string& path : {escapeA, aliasA}) {
    File a(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr));
    EXPECT_FALSE(a.ok()) << path;
    EXPECT_TRUE(FindAll(path, &error).empty()) << path;
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
  }
  EXPECT_EQ(Content(Path("secret")), "hidden");
}

}  // namespace
}  // namespace qvk::conformance
