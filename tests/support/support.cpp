// Test support: temporary folders, file helpers over std::filesystem (wide paths on Windows),
// sparse files, the hidden attribute, modification times, and the HostTest fixture.
#include "tests/support/support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "tests/support/support_system.h"

namespace fs = std::filesystem;

namespace qvktest {
fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

std::string fromPath(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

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
