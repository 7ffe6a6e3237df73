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

// A converter of this thread between the code page and UTF-8, kept for the next conversion.
class Converter {
 public:
  explicit Converter(bool toUtf8) : toUtf8_(toUtf8) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  iconv_t get() {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      const char* page = TheCodePage().iconvName;
      cd_ = toUtf8_ ? iconv_open("UTF-8", page) : iconv_open(page, "UTF-8");
    } else {
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
    return cd_;
  }

 private:
  bool toUtf8_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};
thread_local Converter tToUtf8(true);
thread_local Converter tFromUtf8(false);

// `text` through `cd` into *out; at a character it cannot convert, `replace` (when not null)
// stands for it and the conversion goes on from the next UTF-8 character, else it fails.
// Answers whether every character converted.
bool Convert(iconv_t cd, std::string_view text, std::string* out, const char* replace) {
  out->clear();
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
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
  return Convert(tToUtf8.get(), text, out, nullptr);
}

bool AnsiFromUtf8(std::string_view text, std::string* out) {
  return Convert(tFromUtf8.get(), text, out, "?");
}

// As Windows answers it: the lead bytes of the ANSI code page, none in UTF-8.
BOOL LayerIsDBCSLeadByte(BYTE b) { return TheCodePage().lead[b] ? TRUE : FALSE; }

UINT LayerGetACP() { return AnsiCodePage(); }

}  // namespace qvk::layer
