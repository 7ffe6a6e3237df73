// The test support natively (support_system.h): our layer's code page through iconv, sparse
// files and times through the system's own calls.
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/support.h"
#include "tests/support/support_system.h"
#include "tests/support/wine.h"

namespace qvktest {

bool onWindows() { return false; }

bool underWine() { return false; }

unsigned systemCodePage() {
  const char* named = std::getenv("QVK_ANSI_CODE_PAGE");  // as our layer reads it
  return named && *named ? static_cast<unsigned>(std::strtoul(named, nullptr, 10)) : 65001;
}

std::optional<std::string> inSystemCodePage(const std::string& utf8) {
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
}

void makeSparseFile(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot size " + path);
}

bool setHiddenAttribute(const std::string&) { return false; }

bool hasHiddenAttribute(const std::string&) { return false; }

void setModificationTime(const std::string& path, int64_t unixSeconds, int32_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the times of " + path);
}

}  // namespace qvktest
