// qvk: names in text and JSON. Text output quotes a name the way ls and cp do for a terminal
// (their shell-escape styles), so that no name can drive the terminal it is shown on; JSON
// output is valid whatever the bytes, and keeps the exact ones beside.
//
// Sections: what quoting looks at; UTF-8; JSON; quoting.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

// ---- What quoting looks at ------------------------------------------------------------------
// Characters a shell would take for something else; '#' and '~' only at the start. Where the
// backslash separates the parts of a path it is part of every path, and left bare.
bool ShellSpecial(char c, bool first) {
  if ((c == '#' || c == '~') && first) return true;
  if (c == '\\') return fs::path::preferred_separator != '\\';
  return std::string_view(" !\"$&'()*;<=>?[^`|").find(c) != std::string_view::npos;
}

// A printable code point: not C0, DEL or C1 (the C1 range holds CSI, which starts terminal
// sequences as ESC [ does).
bool Printable(uint32_t code) { return (code >= 0x20 && code < 0x7F) || code >= 0xA0; }

void AppendEscape(std::string& out, unsigned char b) {
  static const char kNamed[] = "\a\b\t\n\v\f\r", kLetters[] = "abtnvfr";  // as $'...' reads them
  const char* named = b ? std::strchr(kNamed, b) : nullptr;
  char text[8];
  if (named)
    std::snprintf(text, sizeof text, "\\%c", kLetters[named - kNamed]);
  else
    std::snprintf(text, sizeof text, "\\%03o", b);
  out += text;
}

}  // namespace

// ---- UTF-8 ----------------------------------------------------------------------------------
size_t Utf8SequenceAt(std::string_view s, size_t at, uint32_t& code) {
  const unsigned char b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) {
    code = b;
    return 1;
  }
  const size_t extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 0;
  if (extra == 0 || at + extra >= s.size()) return 0;
  code = extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[at + k]);
    if ((t & 0xC0) != 0x80) return 0;
    code = (code << 6) | (t & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return extra + 1;
}

bool ValidUtf8(const std::string& bytes) {
  uint32_t code;
  for (size_t i = 0, n; i < bytes.size(); i += n)
    if ((n = Utf8SequenceAt(bytes, i, code)) == 0) return false;
  return true;
}

std::string LossyUtf8(const std::string& bytes) {
  std::string out;
  uint32_t code;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = Utf8SequenceAt(bytes, i, code);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::string LossyUtf8FromUtf16(const std::string& littleEndian) {
  std::string out;
  auto unit = [&](size_t i) {
    return uint32_t(uint8_t(littleEndian[i])) | uint32_t(uint8_t(littleEndian[i + 1])) << 8;
  };
  for (size_t i = 0; i + 1 < littleEndian.size(); i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xD800 && code <= 0xDBFF && i + 3 < littleEndian.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;  // half of a pair
    }
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
  return out;
}

size_t Utf16Units(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return n;
}

std::string HexBytes(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// ---- JSON -----------------------------------------------------------------------------------
void PutName(nlohmann::ordered_json& out, const std::string& key, const std::string& bytes) {
  out[key] = LossyUtf8(bytes);
  if (!ValidUtf8(bytes)) out[key + "_bytes"] = HexBytes(bytes);
}

// ---- Quoting --------------------------------------------------------------------------------
std::string QuotedName(const std::string& bytes, bool always) {
  bool quote = always || bytes.empty() || bytes == "{" || bytes == "}";
  bool unprintable = false, singleQuote = false, doubleSpecial = false;
  uint32_t code;
  for (size_t i = 0, n; i < bytes.size(); i += n ? n : 1) {
    n = Utf8SequenceAt(bytes, i, code);
    if (n == 0 || !Printable(code)) {
      unprintable = true;
      continue;
    }
    const char c = bytes[i];
    if (n == 1 && ShellSpecial(c, i == 0)) quote = true;
    if (c == '\'') singleQuote = true;
    if (c == '"' || c == '$' || c == '`' || c == '\\' || c == '!') doubleSpecial = true;
  }
  if (!quote && !unprintable) return bytes;
  if (singleQuote && !unprintable && !doubleSpecial) return "\"" + bytes + "\"";

  // In single quotes; a quote as '\'' and each run of unprintable bytes as $'...' between
  // them: 'new'$'\n''line'.
  std::string out = "'";
  bool quoted = true, escaped = false;
  for (size_t i = 0, n; i < bytes.size(); i += n ? n : 1) {
    n = Utf8SequenceAt(bytes, i, code);
    if (n == 0 || !Printable(code)) {
      if (quoted) out += '\'';
      if (!escaped) out += "$'";
      quoted = false;
      escaped = true;
      for (size_t k = 0; k < (n ? n : 1); ++k)
        AppendEscape(out, static_cast<unsigned char>(bytes[i + k]));
      continue;
    }
    if (escaped) out += '\'';
    if (!quoted) out += '\'';
    escaped = false;
    quoted = true;
    if (bytes[i] == '\'')
      out += "'\\''";
    else
      out.append(bytes, i, n);
  }
  if (quoted || escaped) out += '\'';
  return out;
}

}  // namespace qvk_tool
