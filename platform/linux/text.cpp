// The layer's 8-bit code page.
//
// What may be here: the code page the 8-bit calls take their text in, the calls that ask about
// it, and the conversions between it and the UTF-8 of the names the layer shows. That code page
// is UTF-8 (65001) unless QVK_ANSI_CODE_PAGE names another that iconv converts (932, 936, 949,
// 950, 1252, ...), read once: a test run that models a Windows system of another ANSI code page
// sets it, as the system's locale sets it on Windows. In UTF-8 no byte begins a double-byte
// character and no byte of a character of more than one byte is ASCII, so a backslash byte is
// always a backslash; in the double-byte code pages 932, 936 and 950 the second byte of a
// character can be 0x5C, and only a walk of the text from its start with IsDBCSLeadByte tells.
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <new>
#include <string>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

struct CodePage {
  UINT number = kUtf8CodePage;
  char iconvName[16] = "UTF-8";
  std::array<bool, 256> lead{};  // the bytes that begin a character of two
};

// Whether the byte `b` alone is the start of a character that is not whole: the lead bytes.
bool BeginsPair(iconv_t cd, unsigned char b) {
  char in[1] = {static_cast<char>(b)};
  char out[8];
  char* from = in;
  char* to = out;
  size_t inLeft = 1, outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return iconv(cd, &from, &inLeft, &to, &outLeft) == static_cast<size_t>(-1) && errno == EINVAL;
}

CodePage ReadCodePage() {
  CodePage page;
  const char* named = getenv("QVK_ANSI_CODE_PAGE");
  if (!named || !*named) return page;
  char* end = nullptr;
  unsigned long number = strtoul(named, &end, 10);
  if (*end || number == 0 || number == kUtf8CodePage || number > 65535) return page;
  CodePage other;
  other.number = static_cast<UINT>(number);
  snprintf(other.iconvName, sizeof other.iconvName, "CP%lu", number);
  iconv_t cd = iconv_open("UTF-8", other.iconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return page;  // not one iconv knows: UTF-8
  for (int b = 0x80; b < 0x100; ++b) other.lead[b] = BeginsPair(cd, static_cast<unsigned char>(b));
  iconv_close(cd);
  return other;
}

const CodePage& TheCodePage() {
  static const CodePage page = ReadCodePage();
  return page;
}

// A converter between the code page and UTF-8, taken for one conversion and given back. A few
// idle ones of each direction are kept for the next conversion of any thread (opening one costs
// more than most conversions), taken and given back without a lock; none belongs to a thread,
// so nothing has to be closed when a thread ends, and nothing is registered for that.
constexpr int kIdleConverters = 4;
iconv_t None() { return reinterpret_cast<iconv_t>(-1); }  // what iconv_open answers on failure
std::atomic<iconv_t> gIdle[2][kIdleConverters];           // [to UTF-8]; null: an empty place

class Converter {
 public:
  // Throws std::bad_alloc when none could be opened for want of memory
  // (the call answers ERROR_NOT_ENOUGH_MEMORY); get() is None() when iconv has no such one.
  explicit Converter(bool toUtf8) : idle_(gIdle[toUtf8 ? 1 : 0]) {
    for (std::atomic<iconv_t>& place : idle_) {
      cd_ = place.exchange(nullptr);
      if (cd_) return;  // Convert starts it from its initial state
    }
    const char* page = TheCodePage().iconvName;
    cd_ = toUtf8 ? iconv_open("UTF-8", page) : iconv_open(page, "UTF-8");
    if (cd_ == None() && errno == ENOMEM) throw std::bad_alloc();
  }
  ~Converter() {
    if (cd_ == None()) return;
    for (std::atomic<iconv_t>& place : idle_) {
      iconv_t empty = nullptr;
      if (place.compare_exchange_strong(empty, cd_)) return;
    }
    iconv_close(cd_);  // enough are kept
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return cd_; }

 private:
  std::atomic<iconv_t> (&idle_)[kIdleConverters];
  iconv_t cd_ = None();
};

// `text` through `cd` into *out; at a character it cannot convert, `replace` (when not null)
// stands for it and the conversion goes on from the next UTF-8 character, else it fails.
// Answers whether every character converted.
bool Convert(iconv_t cd, std::string_view text, std::string* out, const char* replace) {
  out->clear();
  if (cd == None()) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // from the initial state
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  bool whole = true;
  char buffer[256];
  while (inLeft > 0) {
    char* to = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
    out->append(buffer, to - buffer);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if (!replace) return false;
    whole = false;
    *out += replace;
    size_t skip = 1;  // the one UTF-8 character that has no form in the code page
    while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    in += skip;
    inLeft -= skip;
  }
  char* to = buffer;
  size_t outLeft = sizeof buffer;
  if (iconv(cd, nullptr, nullptr, &to, &outLeft) == static_cast<size_t>(-1)) return false;
  out->append(buffer, to - buffer);
  return whole;
}

}  // namespace

UINT AnsiCodePage() { return TheCodePage().number; }

bool Utf8FromAnsi(const char* text, std::string* out) {
  return Convert(Converter(true).get(), text, out, nullptr);
}

// A conversion is whole only when it comes back unchanged: the converter takes some characters
// one way only (glibc's CP932 takes ¥ to 0x5C, the byte of `\`, and ‾ to 0x7E, that of `~`),
// and a name so converted would name another entry. Where the whole text does not come back,
// each character that does not stands as '?', as one the code page has no form for.
bool AnsiFromUtf8(std::string_view text, std::string* out) {
  Converter there(false), back(true);
  std::string again;
  if (Convert(there.get(), text, out, "?") && Convert(back.get(), *out, &again, nullptr) &&
      again == text)
    return true;
  out->clear();
  std::string one;
  bool whole = true;
  for (size_t i = 0, n; i < text.size(); i += n) {
    n = 1;  // the UTF-8 character at i
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    std::string_view character = text.substr(i, n);
    bool kept = Convert(there.get(), character, &one, nullptr) &&
                Convert(back.get(), one, &again, nullptr) && again == character;
    *out += kept ? one : std::string("?");
    whole &= kept;
  }
  return whole;
}

// As Windows answers it: the lead bytes of the ANSI code page, none in UTF-8.
BOOL LayerIsDBCSLeadByte(BYTE b) { return TheCodePage().lead[b] ? TRUE : FALSE; }

UINT LayerGetACP() { return AnsiCodePage(); }

}  // namespace qvk::layer
