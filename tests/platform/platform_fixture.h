// The small fixture of the Win32 layer's conformance suite, for both builds.
//
// Each test gets a fresh folder of its own (std::filesystem makes and removes it, and makes the
// files a test needs beside the calls it tests). Natively the fixture also asserts that the
// test left no file handle, search or GlobalAlloc block of the layer open. The Windows calls
// are those of platform/win32.h: <windows.h> in the Windows build, our layer natively.
//
// Sections: text and paths; scoped handles; the fixture; facts about where we run; another
// process; a time limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/platform/layer_calls.h"
#include "tests/support/wine.h"

namespace qvk::conformance {

namespace fs = std::filesystem;
using WString = std::basic_string<WCHAR>;

// ---- Text and paths -------------------------------------------------------------------------
std::string Narrow(const fs::path& path);  // the path for the 8-bit calls
WString Wide(const fs::path& path);        // the path for the wide calls
// ASCII text as a wide string, for either build's WCHAR.
inline WString W(const char* ascii) {
  return WString(ascii, ascii + std::char_traits<char>::length(ascii));
}
std::string Utf8(const WCHAR* text);  // a wide name from a find record, as UTF-8
fs::path FromUtf8(const std::string& text);

uint64_t Join(DWORD high, DWORD low);           // a 64-bit count from its two halves
uint64_t Ticks(const FILETIME& time);           // a FILETIME as one number
uint64_t FileTimeNow();                         // the system clock, as FILETIME ticks
constexpr uint64_t kTicksPerSecond = 10000000;  // of a FILETIME

// ---- Scoped handles -------------------------------------------------------------------------
// A file handle, closed on every way out.
class File {
 public:
  explicit File(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~File() { reset(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset();

 private:
  HANDLE h_;
};

// CreateFileA / CreateFileW with the flags the plug-in passes.
File Open(const fs::path& path, DWORD access, DWORD share, DWORD disposition);
File OpenW(const fs::path& path, DWORD access, DWORD share, DWORD disposition);

// A search handle, closed with FindClose on every way out.
class Search {
 public:
  explicit Search(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

// One entry of a search, from either record.
struct Entry {
  std::string name;  // UTF-8
  DWORD attributes;
  uint64_t size;
  uint64_t created, written;  // FILETIME ticks
  std::string alternate;      // the 8.3 name
  DWORD tag;                  // dwReserved0: the reparse tag of a reparse point
};

// Every entry that FindFirstFileA/W and FindNextFileA/W give for the pattern, in their order;
// `error` gets the code of the failed FindFirstFile, or the one after the last entry.
std::vector<Entry> FindAll(const std::string& pattern, DWORD* error);
std::vector<Entry> FindAllW(const WString& pattern, DWORD* error);

// ---- The fixture ----------------------------------------------------------------------------
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path Path(const std::string& name) const { return dir_ / FromUtf8(name); }
  std::string A(const std::string& name) const { return Narrow(Path(name)); }
  // Writes a file of that content (folders on the way are made).
  void Write(const std::string& name, const std::string& content) const;
  // Makes a sparse file of `size` bytes with SetFilePointer and SetEndOfFile.
  void MakeSparse(const std::string& name, uint64_t size) const;
  static void SetLastWrite(const fs::path& path, int64_t unixSeconds);
  // The entries only the Unix side can make (tests/platform/unix_fixture.sh): links/,
  // special/ and denied/ in the folder answered; empty when they cannot be had here. Natively
  // made afresh for the test; under Wine made once by the setup step, not to be changed.
  fs::path UnixFixture();
  // The folder of files named by the Unix time of their last write (the same script), on a
  // file system that keeps times from before 1601 on; empty when there is none here.
  fs::path TimesFixture();

  fs::path dir_;

 private:
  // Natively, the layer's account of open handles, searches and blocks when the test began,
  // and the check at its end that the test left none; nothing on Windows.
  void NoteAccount();
  void CheckAccount() const;
  // The times folder, made for this test natively and by the setup step under Wine; empty when
  // there is none here.
  fs::path MakeTimesFixture();

  std::vector<fs::path> extra_;  // folders made outside dir_, removed with it
  size_t account_[3] = {};
};

// ---- The calls ------------------------------------------------------------------------------
// Every function of the one list by name, the layer's own among them.
inline constexpr const char* kCallNames[] = {
#define QVK_WIN32_CALL(name, ...) #name,
#define QVK_LAYER_CALL(name, ...) #name,
#include "platform/win32_calls.def"
};

// ---- Facts about where we run ---------------------------------------------------------------
using qvktest::todoWine;  // tests/support/wine.h: where Wine departs from Windows
using qvktest::underWine;
// Whether we run as root, which enters and reads every folder and file whatever its mode (the
// permission rows run again as an unprivileged user).
bool Privileged();

// ---- Another process ------------------------------------------------------------------------
// A second process (the program platform_share_holder beside this one) that opens `file` with
// CreateFileA, OPEN_EXISTING, and holds it until released or destroyed.
class Holder {
 public:
  Holder(const fs::path& scratch, const fs::path& file, DWORD access, DWORD share);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ready() const { return ready_; }  // the process started and tried its open
  bool opened() const { return opened_; }
  DWORD error() const { return error_; }
  void release();  // the process closes its handle, and is waited for

 private:
  fs::path readyFile_, releaseFile_;
  intptr_t process_ = -1;
  bool ready_ = false, opened_ = false;
  DWORD error_ = 0;
};

// Natively, a forked child's end: its coverage counters written (in a build that keeps them),
// nothing of the parent's exit run.
[[noreturn]] void EndChild(int status);

// ---- A time limit ---------------------------------------------------------------------------
// Runs `work` on a thread of its own and answers whether it ended within `limit`; one that
// does not is left behind, so that a call that blocks fails the test instead of hanging it.
bool Within(std::chrono::milliseconds limit, std::function<void()> work);

}  // namespace qvk::conformance
