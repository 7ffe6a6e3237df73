// Encoding conversion natively, through iconv. The system encoding is that of the code page of
// our layer's 8-bit calls (its GetACP): UTF-8, unless the run names another.
#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "host/host_internal.h"
#include "platform/linux/layer.h"

namespace host {
namespace {

const char* iconvName(uint32_t encoding) {
  if (encoding == kEncodingUTF16) return "UTF-16LE";
  const CodePage* c = codePageOfEncoding(encoding);
  return c ? c->iconv : nullptr;
}

// Converters kept between conversions (opening one costs more than most conversions): a few
// idle ones, any thread's, under one lock. None belongs to a thread, so nothing has to be closed
// when a thread ends, and nothing is registered for that.
class Idle {
 public:
  // An idle converter from `from` to `to`, taken, in its initial state; (iconv_t)-1 when there is
  // none and none can be opened.
  iconv_t take(const char* from, const char* to) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Slot& s : slots_)
        if (s.from == from && s.to == to) {
          iconv_t cd = s.cd;
          s = Slot{};
          iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
          return cd;
        }
    }
    return iconv_open(to, from);
  }
  // Gives back a converter take() answered; the oldest idle one makes room when all are kept.
  void give(const char* from, const char* to, iconv_t cd) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& s : slots_)
      if (!s.from) {
        s = {from, to, cd};
        return;
      }
    iconv_close(slots_[0].cd);
    slots_[0] = {from, to, cd};
  }

 private:
  struct Slot {
    const char* from = nullptr;  // the names iconvName gives, compared by address; null: free
    const char* to = nullptr;
    iconv_t cd{};
  };
  std::mutex mutex_;
  Slot slots_[8];  // the pairs a run uses; the system encoding's with UTF-8 and UTF-16 among them
};
Idle gIdle;  // constant-initialized, with nothing to destroy: its converters last the process

// The whole input through one iconv conversion; nullopt on invalid or unrepresentable input.
std::optional<std::string> iconvAll(const std::string& bytes, const char* from, const char* to) {
  iconv_t cd = gIdle.take(from, to);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  struct GiveBack {
    const char *from, *to;
    iconv_t cd;
    ~GiveBack() { gIdle.give(from, to, cd); }
  } giveBack{from, to, cd};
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
  std::optional<std::string> converted = iconvAll(bytes, source, target);
  // Into a code page, a conversion is whole only when it comes back unchanged, as Windows
  // converts without best fit: iconv takes some characters one way only (CP932 takes ¥ to 0x5C,
  // the byte of a backslash), and a path so converted names another entry.
  if (!converted || source == target || to == kEncodingUTF8 || to == kEncodingUTF16)
    return converted;
  if (iconvAll(*converted, target, source) != bytes) return std::nullopt;
  return converted;
}

// A code page the host has no value for counts as Windows-1252, as the host's own fallback.
uint32_t systemEncoding() {
  const CodePage* c = codePageNumbered(GetACP());
  return c ? c->encoding : kEncodingWindowsLatin1;
}

}  // namespace host
