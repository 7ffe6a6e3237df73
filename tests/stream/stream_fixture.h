// The fixture of the stream tests: a fresh host and a temporary folder, and host code's ways
// of opening, creating and reading a MegafileQVK.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace qvktest {

using namespace std::string_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double k4GiB = 4294967296.0;  // 2^32

class StreamTest : public HostTest {
 public:
  using HostTest::h;
  using HostTest::platform;

  host::ObjectRef item(const std::string& path) { return h().folderItem(path); }

  // OpenAsMegafileQVK(write) on the item at `path`; nil when it gives none.
  host::ObjectRef open(const std::string& path, bool write) {
    return h().call(item(path), "OpenAsMegafileQVK", {write}).object;
  }
  // CreateMegafileQVK with the given Mac type and creator.
  host::ObjectRef create(const std::string& path, const std::string& type = "",
                         const std::string& creator = "") {
    return h().call(item(path), "CreateMegafileQVK", {text(type), text(creator)}).object;
  }
  // A file holding `bytes`, opened for reading and writing (or for reading alone).
  host::ObjectRef withBytes(const std::string& bytes, bool write = true) {
    writeFile(file(), bytes);
    return open(file(), write);
  }
  std::string file() { return dir_ / "data.bin"; }

  // A host string (nil for empty text, as the host passes an empty string).
  host::Value text(const std::string& bytes, uint32_t encoding = host::kEncodingUnknown) {
    if (bytes.empty()) return host::Value();
    return host::Value(h().newString(bytes, encoding));
  }
  // The bytes of a string result, or "<nil>".
  static std::string bytesOf(const host::Value& v) {
    return v.isNil() ? "<nil>"s : v.string.bytes();
  }

  double number(const host::ObjectRef& s, const char* property) {
    return h().get(s, property).asDouble();
  }
  bool flag(const host::ObjectRef& s, const char* property) {
    return h().get(s, property).asBoolean();
  }
  void setNumber(const host::ObjectRef& s, const char* property, double v) {
    h().set(s, property, host::Value(v));
  }
  void setFlag(const host::ObjectRef& s, const char* property, bool v) {
    h().set(s, property, host::Value(v));
  }
  int32_t integer(const host::ObjectRef& s, const char* method) {
    return h().call(s, method).asInteger();
  }

  // Calls of the stream's Windows functions since the last platform().resetCounts().
  struct Calls {
    int read, write, seek, size, end, alloc, lastError;
    bool operator==(const Calls&) const = default;
  };
  Calls calls() {
    host::Platform& p = platform();
    return {p.calls(host::Call::ReadFile),       p.calls(host::Call::WriteFile),
            p.calls(host::Call::SetFilePointer), p.calls(host::Call::GetFileSize),
            p.calls(host::Call::SetEndOfFile),   p.calls(host::Call::GlobalAlloc),
            p.calls(host::Call::GetLastError)};
  }

  TempDir dir_;
};

inline std::ostream& operator<<(std::ostream& os, const StreamTest::Calls& c) {
  return os << "{ReadFile " << c.read << ", WriteFile " << c.write << ", SetFilePointer " << c.seek
            << ", GetFileSize " << c.size << ", SetEndOfFile " << c.end << ", GlobalAlloc "
            << c.alloc << ", GetLastError " << c.lastError << "}";
}

}  // namespace qvktest
