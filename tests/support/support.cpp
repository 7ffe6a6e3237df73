// Test support: temporary folders, file helpers over std::filesystem (wide paths on Windows),
// sparse files, the hidden attribute, modification times, and the HostTest fixture.
#include "tests/support/support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace qvktest {
namespace {

// UTF-8 text as a path, and back.
fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string fromPath(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

bool onWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

char separator() { return onWindows() ? '\\' : '/'; }

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == separator()) return folder + name;
  return folder + separator() + name;
}

std::string numbered(std::string_view prefix, long long n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// ---- TempDir ------------------------------------------------------------------------------
TempDir::TempDir() {
  static std::atomic<int> made{0};
  std::random_device random;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / ("qvk-" + std::to_string(random()) + "-" + std::to_string(++made));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = fromPath(fs::absolute(p));
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(toPath(path_), ec);
}

// ---- Files --------------------------------------------------------------------------------
void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(toPath(path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(toPath(path), std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(toPath(path), ec);
}

uint64_t fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(toPath(path), ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

void makeDir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(toPath(path), ec);
  if (ec) throw std::runtime_error("cannot make folder " + path + ": " + ec.message());
}

unsigned systemCodePage() {
#ifdef _WIN32
  return GetACP();
#else
  const char* named = std::getenv("QVK_ANSI_CODE_PAGE");  // as our layer reads it
  return named && *named ? static_cast<unsigned>(std::strtoul(named, nullptr, 10)) : 65001;
#endif
}

namespace {

// UTF-8 text in the code page of the system's 8-bit calls, as the system itself converts it (the
// ANSI code page on Windows, UTF-8 in our layer); nullopt when the code page cannot hold it.
std::optional<std::string> inSystemCodePage(const std::string& utf8) {
#ifdef _WIN32
  std::wstring wide = toPath(utf8).wstring();
  BOOL defaulted = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr,
                              0, nullptr, &defaulted);
  std::string bytes(size_t(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), bytes.data(),
                        n, nullptr, &defaulted);
  if (n <= 0 || defaulted) return std::nullopt;
  return bytes;
#else
  const unsigned codePage = systemCodePage();
  if (codePage == 65001) return utf8;
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string bytes(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* out = bytes.data();
  size_t inLeft = utf8.size(), outLeft = bytes.size();
  bool whole = iconv(cd, &in, &inLeft, &out, &outLeft) == 0 && inLeft == 0;
  iconv_close(cd);
  if (!whole) return std::nullopt;
  bytes.resize(bytes.size() - outLeft);
  // Whole only when it comes back unchanged (iconv takes ¥ to 0x5C in CP932, one way only).
  cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string back(bytes.size() * 4 + 8, '\0');
  in = bytes.data();
  out = back.data();
  inLeft = bytes.size();
  outLeft = back.size();
  whole = iconv(cd, &in, &inLeft, &out, &outLeft) == 0 && inLeft == 0;
  iconv_close(cd);
  back.resize(back.size() - outLeft);
  if (!whole || back != utf8) return std::nullopt;
  return bytes;
#endif
}

}  // namespace

std::string trailByteName() {
  for (const char* name : {"表", "乗", "許"}) {
    std::optional<std::string> bytes = inSystemCodePage(name);
    if (bytes && bytes->size() == 2 && bytes->back() == '\\') return name;
  }
  return "表";
}

bool holdsInSystemCodePage(const std::string& utf8) { return inSystemCodePage(utf8).has_value(); }

std::string makeTrailByteTree(const std::string& root) {
  const std::string name = trailByteName();
  const std::string folder = join(root, name);
  makeDir(join(folder, "sub"));
  writeFile(join(folder, "a.txt"), std::string(5, 'a'));
  writeFile(join(join(folder, "sub"), "b.txt"), std::string(7, 'b'));
  writeFile(join(root, name + "y.txt"), std::string(1000, 'y'));
  makeDir(join(root, name + "x"));
  writeFile(join(join(root, name + "x"), "c.txt"), std::string(100, 'c'));
  return folder;
}

void removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(toPath(path), ec);
}

void writeAt(const std::string& path, uint64_t offset, std::string_view bytes) {
  std::fstream f(toPath(path), std::ios::binary | std::ios::in | std::ios::out);
  if (!f) throw std::runtime_error("cannot open " + path);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write into " + path);
}

#ifdef _WIN32

void makeSparseFile(const std::string& path, uint64_t size) {
  HANDLE h = CreateFileW(toPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD got = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);  // where allowed
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot size " + path);
}

bool setHiddenAttribute(const std::string& path) {
  std::wstring p = toPath(path).wstring();
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(p.c_str(), a | FILE_ATTRIBUTE_HIDDEN) != 0;
}

void setModificationTime(const std::string& path, int64_t unixSeconds, int32_t nanoseconds) {
  std::wstring p = toPath(path).wstring();
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  constexpr int64_t kSeconds1601To1970 = 11644473600;
  uint64_t ticks = static_cast<uint64_t>(unixSeconds + kSeconds1601To1970) * 10000000u +
                   static_cast<uint64_t>(nanoseconds) / 100u;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  bool ok = SetFileTime(h, &t, nullptr, &t);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot set the times of " + path);
}

#else

void makeSparseFile(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot size " + path);
}

bool setHiddenAttribute(const std::string&) { return false; }

void setModificationTime(const std::string& path, int64_t unixSeconds, int32_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the times of " + path);
}

#endif

// ---- HostTest -----------------------------------------------------------------------------
void HostTest::SetUp() {
  host_ = std::make_unique<host::Host>(options());
  ASSERT_TRUE(host_->loaded()) << host_->leaks();
}

void HostTest::TearDown() {
  if (host_) {
    EXPECT_EQ(host_->leaks(), "");
  }
  host_.reset();
}

void HostTest::reload(host::HostOptions o) {
  host_.reset();
  host_ = std::make_unique<host::Host>(std::move(o));
  ASSERT_TRUE(host_->loaded()) << host_->leaks();
}

}  // namespace qvktest
