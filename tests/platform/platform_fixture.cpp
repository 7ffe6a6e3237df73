// The fixture of the conformance suite: folders, scoped handles, searches, and the account.
#include "tests/platform/platform_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace qvk::conformance {

// ---- Text and paths -------------------------------------------------------------------------
std::string Narrow(const fs::path& path) { return path.string(); }

WString Wide(const fs::path& path) {
#ifdef _WIN32
  return path.wstring();
#else
  return path.u16string();
#endif
}

std::string Utf8(const WCHAR* text) {
  std::u8string u8 = fs::path(WString(text)).u8string();
  return std::string(u8.begin(), u8.end());
}

fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }
uint64_t Ticks(const FILETIME& time) { return Join(time.dwHighDateTime, time.dwLowDateTime); }

uint64_t FileTimeNow() {
  auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count();
  return static_cast<uint64_t>(ns / 100) + 116444736000000000ull;
}

// ---- Scoped handles -------------------------------------------------------------------------
void File::reset() {
  if (ok()) CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
}

File Open(const fs::path& path, DWORD access, DWORD share, DWORD disposition) {
  return File(CreateFileA(Narrow(path).c_str(), access, share, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

File OpenW(const fs::path& path, DWORD access, DWORD share, DWORD disposition) {
  return File(CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

Search::~Search() {
  if (ok()) FindClose(h_);
}

namespace {

template <class Record>
Entry EntryOf(const Record& r, std::string name, std::string alternate) {
  return Entry{
      std::move(name),         r.dwFileAttributes,       Join(r.nFileSizeHigh, r.nFileSizeLow),
      Ticks(r.ftCreationTime), Ticks(r.ftLastWriteTime), std::move(alternate)};
}

}  // namespace

std::vector<Entry> FindAll(const std::string& pattern, DWORD* error) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAA r;
  Search search(FindFirstFileA(pattern.c_str(), &r));
  if (!search.ok()) {
    *error = GetLastError();
    return entries;
  }
  do entries.push_back(EntryOf(r, r.cFileName, r.cAlternateFileName));
  while (FindNextFileA(search.get(), &r));
  *error = GetLastError();
  return entries;
}

std::vector<Entry> FindAllW(const WString& pattern, DWORD* error) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW r;
  Search search(FindFirstFileW(pattern.c_str(), &r));
  if (!search.ok()) {
    *error = GetLastError();
    return entries;
  }
  do entries.push_back(EntryOf(r, Utf8(r.cFileName), Utf8(r.cAlternateFileName)));
  while (FindNextFileW(search.get(), &r));
  *error = GetLastError();
  return entries;
}

// ---- The fixture ----------------------------------------------------------------------------
void PlatformTest::SetUp() {
#ifndef _WIN32
  before_ = QvkLayerAccountNow();
#endif
  std::random_device random;
  dir_ = fs::temp_directory_path() / ("qvk-platform-" + std::to_string(random()));
  fs::create_directories(dir_);
  dir_ = fs::canonical(dir_);
}

void PlatformTest::TearDown() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
#ifndef _WIN32
  QvkLayerAccount after = QvkLayerAccountNow();
  EXPECT_EQ(after.openFiles, before_.openFiles) << "a file handle outlived the test";
  EXPECT_EQ(after.openSearches, before_.openSearches) << "a search outlived the test";
  EXPECT_EQ(after.liveBlocks, before_.liveBlocks) << "a GlobalAlloc block outlived the test";
#endif
}

void PlatformTest::Write(const std::string& name, const std::string& content) const {
  fs::path path = Path(name);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << name;
}

void PlatformTest::MakeSparse(const std::string& name, uint64_t size) const {
  File f = Open(Path(name), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(f.ok()) << name;
  LONG high = static_cast<LONG>(size >> 32);
  SetFilePointer(f.get(), static_cast<LONG>(static_cast<DWORD>(size)), &high, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(f.get())) << name;
}

void PlatformTest::SetLastWrite(const fs::path& path, int64_t unixSeconds) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint64_t ticks = static_cast<uint64_t>(unixSeconds) * kTicksPerSecond + 116444736000000000ull;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  ::CloseHandle(h);
#else
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

// ---- Facts about where we run ---------------------------------------------------------------
bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

fs::path LinkFixture(const fs::path& scratch) {
#ifdef _WIN32
  (void)scratch;
  const char* unixPath = std::getenv("QVK_PLATFORM_LINKS");  // made by the setup step
  if (!unixPath || !UnderWine()) return {};
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return fs::path(path);
#else
  fs::path links = scratch / "links";
  fs::create_directories(links / "folder");
  std::ofstream(links / "file.txt") << "hello\n";
  fs::create_directory_symlink("folder", links / "to_folder");
  fs::create_symlink("file.txt", links / "to_file");
  fs::create_symlink("missing", links / "dangling");
  return links;
#endif
}

}  // namespace qvk::conformance

#ifndef _WIN32
// At the very end, with every test done: nothing of the layer is left open.
namespace {
class AccountCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    QvkLayerAccount account = QvkLayerAccountNow();
    EXPECT_EQ(account.openFiles, 0u) << "file handles left open by the suite";
    EXPECT_EQ(account.openSearches, 0u) << "searches left open by the suite";
    EXPECT_EQ(account.liveBlocks, 0u) << "GlobalAlloc blocks left by the suite";
  }
};
[[maybe_unused]] ::testing::Environment* const gAccountCheck =
    ::testing::AddGlobalTestEnvironment(new AccountCheck);
}  // namespace
#endif
