// Encoding conversion natively, through iconv. The system encoding is UTF-8, the code page of
// our layer's 8-bit calls.
#include <iconv.h>

#include <cerrno>

#include "host/host_internal.h"

namespace host {
namespace {

const char* iconvName(uint32_t encoding) {
  if (encoding == kEncodingUTF16) return "UTF-16LE";
  const CodePage* c = codePageOfEncoding(encoding);
  return c ? c->iconv : nullptr;
}

// The converters this thread has opened, kept for the next conversion between the same two
// encodings (opening one costs more than most conversions), closed when the thread ends.
class Converters {
 public:
  ~Converters() {
    for (Slot& s : slots_)
      if (s.from) iconv_close(s.cd);
  }
  // A converter from `from` to `to` in its initial state; (iconv_t)-1 when there is none.
  iconv_t get(const char* from, const char* to) {
    for (Slot& s : slots_)
      if (s.from == from && s.to == to) {
        iconv(s.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return s.cd;
      }
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    for (Slot& s : slots_)
      if (!s.from) {
        s = {from, to, cd};
        return cd;
      }
    iconv_close(slots_[0].cd);  // full: the oldest makes room
    slots_[0] = {from, to, cd};
    return cd;
  }

 private:
  struct Slot {
    const char* from = nullptr;  // the names iconvName gives, compared by address
    const char* to = nullptr;
    iconv_t cd{};
  };
  Slot slots_[8];  // the pairs a run uses; the system encoding's with UTF-8 and UTF-16 among them
};
thread_local Converters tConverters;

// The whole input through one iconv conversion; nullopt on invalid or unrepresentable input.
std::optional<std::string> iconvAll(const std::string& bytes, const char* from, const char* to) {
  iconv_t cd = tConverters.get(from, to);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  bool ok = r != static_cast<size_t>(-1) && r == 0 && inLeft == 0;
  if (ok) ok = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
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
