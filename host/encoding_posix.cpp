// Encoding conversion natively, through iconv. The system encoding is UTF-8.
#include <iconv.h>

#include <cerrno>

#include "host/host_internal.h"

namespace host {
namespace {

const char* iconvName(uint32_t encoding) {
  switch (encoding) {
    case kEncodingUTF16:
      return "UTF-16LE";
    case kEncodingUTF8:
      return "UTF-8";
    case kEncodingWindowsLatin1:
      return "CP1252";
    default:
      return nullptr;
  }
}

// The whole input through one iconv conversion; nullopt on invalid or unrepresentable input.
std::optional<std::string> iconvAll(const std::string& bytes, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  bool ok = r != static_cast<size_t>(-1) && r == 0 && inLeft == 0;
  if (ok) ok = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::optional<std::string> convertBytes(const std::string& bytes, uint32_t from, uint32_t to) {
  if (to == kEncodingUnknown) return bytes;
  const char* target = iconvName(to);
  if (!target) return std::nullopt;
  // Raw bytes and a string already in the target encoding keep their bytes, when valid there.
  const char* source = from == kEncodingUnknown ? target : iconvName(from);
  if (!source) return std::nullopt;
  if (bytes.empty()) return bytes;
  return iconvAll(bytes, source, target);
}

uint32_t systemEncoding() { return kEncodingUTF8; }

}  // namespace host
