// The fixture of the conformance suite: folders, scoped handles, searches, and the account.
#include "tests/platform/platform_fixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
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
  return Entry{std::move(name),
               r.dwFileAttributes,
               Join(r.nFileSizeHigh, r.nFileSizeLow),
               Ticks(r.ftCreationTime),
               Ticks(r.ftLastWriteTime),
               std::move(alternate),
               r.dwReserved0};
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
  extra_.push_back(dir_);
  for (const fs::path& folder : extra_) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder, ec);
  }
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

namespace {

#ifdef _WIN32
// A Unix path as Wine's Z: drive shows it.
fs::path OnDriveZ(const char* unixPath) {
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return fs::path(path);
}
#else
// The script is where the build found it, or where QVK_UNIX_FIXTURE says (a copy, for a run
// as another user).
bool RunFixtureScript(const fs::path& folder, const fs::path& times) {
  const char* script = std::getenv("QVK_UNIX_FIXTURE");
  std::string command =
      std::string("sh '") + (script ? script : QVK_UNIX_FIXTURE) + "' '" + folder.string() + "'";
  if (!times.empty()) command += " '" + times.string() + "'";
  return std::system(command.c_str()) == 0;
}
#endif

}  // namespace

fs::path PlatformTest::UnixFixture() {
#ifdef _WIN32
  const char* unixPath = std::getenv("QVK_PLATFORM_UNIX");  // made by the setup step
  if (!unixPath || !underWine()) return {};
  return OnDriveZ(unixPath);
#else
  fs::path folder = dir_ / "unix";
  return RunFixtureScript(folder, {}) ? folder : fs::path();
#endif
}

fs::path PlatformTest::TimesFixture() {
#ifdef _WIN32
  const char* unixPath = std::getenv("QVK_PLATFORM_TIMES");  // made by the setup step
  if (!unixPath || !underWine()) return {};
  fs::path times = OnDriveZ(unixPath);
#else
  struct statfs fsInfo;
  if (statfs("/dev/shm", &fsInfo) != 0 || fsInfo.f_type != 0x01021994) return {};  // tmpfs
  fs::path times = "/dev/shm/" + dir_.filename().string();
  extra_.push_back(times);
  if (!RunFixtureScript("-", times)) return {};
#endif
  std::error_code ec;
  return fs::is_directory(times, ec) && !fs::is_empty(times, ec) ? times : fs::path();
}

// ---- Facts about where we run ---------------------------------------------------------------
bool Privileged() {
#ifdef _WIN32
  if (!underWine()) return false;
  std::ifstream status("Z:\\proc\\self\\status");  // of the Unix process Wine runs us in
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      long real = -1, effective = -1;
      fields >> real >> effective;
      return effective == 0;
    }
  return false;
#else
  return geteuid() == 0;
#endif
}

// ---- Another process ------------------------------------------------------------------------
namespace {

fs::path HolderProgram() {
#ifdef _WIN32
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  return fs::path(std::string(self, n)).parent_path() / "platform_share_holder.exe";
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "platform_share_holder";
#endif
}

// Polls for `file` until it exists or `limit` has passed.
bool AwaitFile(const fs::path& file, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  while (!fs::exists(file, ec)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

Holder::Holder(const fs::path& scratch, const fs::path& file, DWORD access, DWORD share) {
  static int count = 0;
  std::string stem = "holder-" + std::to_string(++count);
  readyFile_ = scratch / (stem + ".ready");
  releaseFile_ = scratch / (stem + ".release");
  std::string program = Narrow(HolderProgram()), path = Narrow(file);
  std::string accessText = std::to_string(access), shareText = std::to_string(share);
  std::string ready = Narrow(readyFile_), release = Narrow(releaseFile_);
  const char* argv[] = {
      program.c_str(), path.c_str(), accessText.c_str(), shareText.c_str(), ready.c_str(),
      release.c_str(), nullptr};
#ifdef _WIN32
  std::vector<std::string> quoted;  // the arguments become one command line
  for (const char* const* a = argv; *a; ++a) quoted.push_back("\"" + std::string(*a) + "\"");
  const char* line[] = {quoted[0].c_str(),
                        quoted[1].c_str(),
                        quoted[2].c_str(),
                        quoted[3].c_str(),
                        quoted[4].c_str(),
                        quoted[5].c_str(),
                        nullptr};
  for (int attempt = 0; attempt < 3 && process_ == -1; ++attempt) {  // a busy Wine may refuse
    process_ = _spawnv(_P_NOWAIT, program.c_str(), line);
    if (process_ == -1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
#else
  pid_t pid;
  process_ =
      posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) == 0
          ? pid
          : -1;
#endif
  if (process_ == -1 || !AwaitFile(readyFile_, std::chrono::seconds(60))) return;
  // Under Wine a file just renamed into place can be seen before it can be read: the answer is
  // read again for a while before the process counts as not started.
  int opened = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready_ && std::chrono::steady_clock::now() < end) {
    std::ifstream in(readyFile_);
    ready_ = static_cast<bool>(in >> opened >> error_);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  opened_ = opened != 0;
}

void Holder::release() {
  if (process_ == -1) return;
  std::ofstream(releaseFile_) << "go\n";
#ifdef _WIN32
  int status;
  _cwait(&status, process_, 0);
#else
  int status;
  waitpid(static_cast<pid_t>(process_), &status, 0);
#endif
  process_ = -1;
}

Holder::~Holder() { release(); }

#ifndef _WIN32
extern "C" [[gnu::weak]] void __gcov_dump();  // libgcov's, in a coverage build only

void EndChild(int status) {
  if (__gcov_dump) __gcov_dump();
  _exit(status);
}

#endif
// ---- A time limit ---------------------------------------------------------------------------
bool Within(std::chrono::milliseconds limit, std::function<void()> work) {
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mutex);
  return state->ended.wait_for(lock, limit, [&] { return state->done; });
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
