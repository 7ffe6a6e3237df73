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

#include "tests/platform/platform_system.h"

namespace qvk::conformance {

// ---- Text and paths -------------------------------------------------------------------------
std::string Narrow(const fs::path& path) { return path.string(); }

// The path does the conversion from either build's WCHAR. u8string() gives char8_t, so the bytes
// are copied into a plain string that tests can compare with ordinary literals.
std::string Utf8(const WCHAR* text) {
  std::u8string u8 = fs::path(WString(text)).u8string();
  return std::string(u8.begin(), u8.end());
}

// The char8_t string makes the path read the bytes as UTF-8; a std::string would be read in the
// platform's own narrow encoding, which on Windows need not be UTF-8.
fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Join(1, 3) gives 4294967299.
uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }
uint64_t Ticks(const FILETIME& time) { return Join(time.dwHighDateTime, time.dwLowDateTime); }

uint64_t FileTimeNow() {
  auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count();
  // A FILETIME counts 100 ns steps from 1601 and the system clock from 1970, so the nanoseconds
  // are divided by 100 and the distance between the two epochs is added.
  return static_cast<uint64_t>(ns / 100) + 116444736000000000ull;
}

// ---- Scoped handles -------------------------------------------------------------------------
void File::reset() {
  // The handle is set to the invalid value after closing, so a second reset, or the destructor
  // after an early reset, closes nothing twice.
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
  // Both find records share these field names, so one template serves them. The names come in
  // separately because only the wide record's need converting.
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
  // FindFirstFile has already filled the record, so it is stored before FindNextFile overwrites
  // it.
  do entries.push_back(EntryOf(r, r.cFileName, r.cAlternateFileName));
  while (FindNextFileA(search.get(), &r));
  *error = GetLastError();
  // The last error was read before the Search destructor runs FindClose, which could change it.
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
  // The account is noted before the test body runs, so whatever the test opens counts against this
  // baseline.
  NoteAccount();
  std::random_device random;
  dir_ = fs::temp_directory_path() / ("qvk-platform-" + std::to_string(random()));
  fs::create_directories(dir_);
  // canonical() needs an existing path, so it follows the creation. It resolves links, for
  // instance where the temporary folder is itself reached through one.
  dir_ = fs::canonical(dir_);
}

void PlatformTest::TearDown() {
  // The test's own folder joins the extra ones so that a single loop cleans them all.
  extra_.push_back(dir_);
  for (const fs::path& folder : extra_) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    // An entry's mode is widened before the increment that would descend into it, so folders a
    // test closed can still be entered and emptied. Links are skipped because fs::permissions
    // follows them and would change the target.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder, ec);
  }
  CheckAccount();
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
  // With a high half given, the low half is taken as unsigned bits. A size of 0xFFFFFFFF passes -1
  // and high 0, and means position 4294967295.
  SetFilePointer(f.get(), static_cast<LONG>(static_cast<DWORD>(size)), &high, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(f.get())) << name;
}

fs::path PlatformTest::TimesFixture() {
  fs::path times = MakeTimesFixture();
  if (times.empty()) return {};
  std::error_code ec;
  return fs::is_directory(times, ec) && !fs::is_empty(times, ec) ? times : fs::path();
}

// ---- Another process ------------------------------------------------------------------------
namespace {

// Polls for `file` until it exists or `limit` has passed.
bool AwaitFile(const fs::path& file, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit unaffected by changes to the system time. The file is looked
  // for before the time is, so one already there is found even with a limit of zero.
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
  // The counter gives each holder in this process its own pair of files; a ready file left by an
  // earlier holder in the same folder would otherwise pass for this one's answer.
  static int count = 0;
  std::string stem = "holder-" + std::to_string(++count);
  readyFile_ = scratch / (stem + ".ready");
  releaseFile_ = scratch / (stem + ".release");
  std::string program = Narrow(HolderProgram()), path = Narrow(file);
  std::string accessText = std::to_string(access), shareText = std::to_string(share);
  std::string ready = Narrow(readyFile_), release = Narrow(releaseFile_);
  // The order is the one share_holder.cpp reads: file, access, share, ready, release. The pointers
  // borrow from the strings above, which live until the constructor ends.
  const char* argv[] = {
      program.c_str(), path.c_str(), accessText.c_str(), shareText.c_str(), ready.c_str(),
      release.c_str(), nullptr};
  process_ = StartHolder(program, argv);
  // After a timeout process_ stays set, so the destructor still releases the process and waits for
  // it.
  if (process_ == -1 || !AwaitFile(readyFile_, std::chrono::seconds(60))) return;
  // Under Wine a file just renamed into place can be seen before it can be read: the answer is
  // read again for a while before the process counts as not started.
  int opened = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready_ && std::chrono::steady_clock::now() < end) {
    std::ifstream in(readyFile_);
    // Both numbers must parse before the answer counts. "0 32" gives ready, not opened, and error
    // 32.
    ready_ = static_cast<bool>(in >> opened >> error_);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  opened_ = opened != 0;
}

void Holder::release() {
  if (process_ == -1) return;
  // The other process only looks for the file's existence. The temporary stream closes at the end
  // of this statement, before the wait begins.
  std::ofstream(releaseFile_) << "go\n";
  AwaitHolder(process_);
  process_ = -1;
}

Holder::~Holder() { release(); }

// ---- A time limit ---------------------------------------------------------------------------
bool Within(std::chrono::milliseconds limit, std::function<void()> work) {
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  // The state is shared because a thread that overruns the limit outlives this call. For the same
  // reason, whatever the work refers to must outlive it too.
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate covers work that ended before the wait began, as well as spurious wakeups.
  return state->ended.wait_for(lock, limit, [&] { return state->done; });
}

}  // namespace qvk::conformance
