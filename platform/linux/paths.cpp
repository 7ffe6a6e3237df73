// Windows paths and names as POSIX sees them.
//
// What may be here: the translation of a Windows path, 8-bit or wide, into a POSIX one; the
// names the layer shows for the bytes of a Linux name, and back; the UTF-8 / UTF-16
// conversions the wide functions need. Nothing here touches the file system except to read
// the working folder for a relative path and to ask whether a name ending in a dot or a space
// exists as it stands.
//
// Sections: names; paths; UTF-16.
//
// Names. The layer shows a Linux name by the rule of platform/shown_names.h: a byte that cannot
// stand as itself as the one code unit U+F000 + the byte, everything else as its UTF-8
// character. On the way
// in each unit of that range is its byte again where the name those bytes make is shown just
// so, so that every name the layer lists opens again, by the wide calls and by the 8-bit ones,
// and a listed name never holds a wildcard or a separator;
// any other use of the range (U+F02E for a dot, U+F074 for a "t") names nothing and is refused
// with ERROR_INVALID_NAME, after "." and ".." were resolved, so it can never become one. The 8-bit
// form of a name is the UTF-8 of the wide one, or that converted to the code page of the 8-bit
// calls where the run names another (text.cpp).
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/shown_names.h"

namespace qvk::layer {

namespace {

// ---- Names ----------------------------------------------------------------------------------
using shown::IsReservedAscii;
using shown::kEscapeBase;

// The character of strict UTF-8 at `text[i]` into *c, answering its byte count, or 0 when no
// character starts there (a stray byte, a cut sequence, an overlong form, a surrogate).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* c) {
  unsigned char b = text[i];
  if (b < 0x80) {
    *c = b;
    return 1;
  }
  size_t extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 0;
  if (extra == 0 || i + extra >= text.size()) return 0;
  uint32_t v = extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char t = text[i + k];
    if ((t & 0xC0) != 0x80) return 0;
    v = (v << 6) | (t & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (v < kLeast[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *c = v;
  return extra + 1;
}

// Calls put(code point) for each character of the name as the layer shows it; stops when put
// answers false.
template <class Put>
void ForEachShown(std::string_view name, Put put) {
  for (size_t i = 0; i < name.size();) {
    uint32_t c = 0;
    size_t n = DecodeUtf8(name, i, &c);
    if (n > 0 && shown::StandsForItself(c)) {
      if (!put(c)) return;
    } else {  // a stray byte, or the bytes of a character of the escape range: one unit each
      size_t bytes = n ? n : 1;
      for (size_t k = 0; k < bytes; ++k)
        if (!put(kEscapeBase + static_cast<unsigned char>(name[i + k]))) return;
      i += bytes;
      continue;
    }
    i += n;
  }
}

// Whether the name is shown as it stands: no byte is escaped.
bool ShownAsItIs(std::string_view name) {
  // Bytes that are escaped or begin a character of more than one byte, looked up rather than
  // compared: a walk asks this of every name it lists.
  static constexpr auto kNotAsItIs = [] {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b)
      table[b] = b >= 0x80 || IsReservedAscii(static_cast<unsigned char>(b));
    return table;
  }();
  bool escaped = false;
  for (unsigned char b : name) escaped |= kNotAsItIs[b];
  return !escaped;
}

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ---- Paths ----------------------------------------------------------------------------------
// Whether `raw` (separators unified) is already in the form Normalize gives: absolute, no
// empty, "." or ".." component. A walk's paths are, and so skip the work of taking them apart.
bool IsNormal(const std::string& raw) {
  if (raw.size() < 2 || raw[0] != '/') return false;
  size_t start = 1;  // of the current component
  for (size_t i = 1; i <= raw.size(); ++i) {
    const void* slash = memchr(raw.data() + i, '/', raw.size() - i);
    i = slash ? static_cast<const char*>(slash) - raw.data() : raw.size();
    size_t length = i - start;
    if (length == 0) return i == raw.size() && raw.size() > 1;  // only a trailing separator
    if (raw[start] == '.' && (length == 1 || (length == 2 && raw[start + 1] == '.'))) return false;
    start = i + 1;
  }
  return true;
}

// `raw` with separators unified, "." and ".." taken out by their text, repeated separators
// collapsed; absolute, from the working folder when `raw` is relative. A trailing separator
// stays, except on the root "/". The text stays in the shown form of names.
bool Normalize(std::string raw, std::string* out) {
  for (char& c : raw) c = c == '\\' ? '/' : c;  // a select, which the compiler vectorizes
  if (IsNormal(raw)) {
    *out = std::move(raw);
    return true;
  }
  bool trailing = raw.back() == '/';
  if (raw[0] != '/') {
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) {
      SetError(ErrorFromErrno(errno));
      return false;
    }
    std::string shown;
    ShownFromName(cwd.data(), &shown);
    raw = shown + "/" + raw;
  }
  std::vector<std::string_view> parts;
  std::string_view rest(raw);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
      continue;
    }
    parts.push_back(part);
  }
  std::string path;
  for (std::string_view part : parts) {
    path += '/';
    path += part;
  }
  if (path.empty() || trailing) path += '/';  // the root alone, or the separator kept
  *out = std::move(path);
  return true;
}

// The UTF-16 units of UTF-8 `text`, counted up to `limit`.
size_t Utf16Length(const char* text, size_t limit) {
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && n < limit;
       ++p) {
    if ((*p & 0xC0) != 0x80) ++n;  // a character starts here
    if (*p >= 0xF0) ++n;           // and needs a surrogate pair
  }
  return n;
}

}  // namespace

void ShownFromName(std::string_view name, std::string* out) {
  out->clear();
  if (ShownAsItIs(name)) {
    out->assign(name);
    return;
  }
  ForEachShown(name, [&](uint32_t c) {
    AppendUtf8(c, out);
    return true;
  });
}

size_t ShownFromName(std::string_view name, char* out, size_t capacity) {
  size_t n = 0;
  if (ShownAsItIs(name)) {
    n = name.size() < capacity ? name.size() : capacity - 1;
    memcpy(out, name.data(), n);
  } else {
    std::string shown;
    ShownFromName(name, &shown);
    // Cut where a whole character ends, so that the text stays UTF-8.
    n = shown.size() < capacity ? shown.size() : capacity - 1;
    while (n > 0 && n < shown.size() && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;
    memcpy(out, shown.data(), n);
  }
  memset(out + n, 0, capacity - n);
  return n;
}

bool Utf16FromName(std::string_view name, WCHAR* out, size_t capacity) {
  size_t n = 0;
  bool whole = true;
  ForEachShown(name, [&](uint32_t c) {
    if (c < 0x10000) {
      if (n + 1 >= capacity) return whole = false;
      out[n++] = static_cast<WCHAR>(c);
    } else {
      if (n + 2 >= capacity) return whole = false;
      c -= 0x10000;
      out[n++] = static_cast<WCHAR>(0xD800 + (c >> 10));
      out[n++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    }
    return true;
  });
  if (capacity) out[n] = 0;
  return whole;
}

// The names of a shown path as their bytes. Only a byte the layer itself shows as U+F000 +
// byte comes back through that mapping: a component whose bytes are not shown again exactly
// as it was given is refused, so that no unit of the range ever stands for `.`, a separator or
// a byte that has a plain form (U+F02E U+F02E is not "..", "secre" U+F074 is not "secret").
bool HoldsReserved(std::string_view text, bool pattern) {
  static constexpr auto kReserved = [] {  // looked up: each path given to the layer is read
    std::array<uint8_t, 256> table{};     // 1: refused; 2: refused but in a pattern
    for (int b = 0; b < 128; ++b)
      table[b] = b == '\\' || !IsReservedAscii(b) ? 0 : b == '*' || b == '?' ? 2 : 1;
    return table;
  }();
  uint8_t refused = 0;
  for (unsigned char b : text) refused |= kReserved[b];
  return (refused & 1) || ((refused & 2) && !pattern);
}

bool NameFromShown(std::string* text) {
  if (HoldsReserved(*text, false)) {  // as itself: no name is shown with one
    SetError(ERROR_INVALID_NAME);
    return false;
  }
  if (text->find('\xEF') == std::string::npos) return true;  // no unit of the escape range
  const std::string& s = *text;
  std::string out, shown;
  out.reserve(s.size());
  for (size_t from = 0; from <= s.size();) {
    size_t slash = s.find('/', from);
    size_t end = slash == std::string::npos ? s.size() : slash;
    size_t start = out.size();
    bool mapped = false;
    for (size_t i = from; i < end;) {
      unsigned char b1 = s[i];
      if (b1 == 0xEF && i + 2 < end) {
        unsigned char b2 = s[i + 1], b3 = s[i + 2];
        if (b2 >= 0x80 && b2 <= 0x83 && (b3 & 0xC0) == 0x80) {  // U+F000..U+F0FF
          out += static_cast<char>(((b2 & 0x03) << 6) | (b3 & 0x3F));
          i += 3;
          mapped = true;
          continue;
        }
      }
      out += s[i++];
    }
    if (mapped) {
      std::string_view name(out.data() + start, out.size() - start);
      if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        SetError(ERROR_INVALID_NAME);  // no name holds these
        return false;
      }
      ShownFromName(name, &shown);
      if (shown != std::string_view(s.data() + from, end - from)) {
        SetError(ERROR_INVALID_NAME);
        return false;
      }
    }
    if (end == s.size()) break;
    out += '/';
    from = end + 1;
  }
  *text = std::move(out);
  return true;
}

namespace {

// Drops the dots and spaces that end the last component of a POSIX path, as Windows does,
// unless an entry of exactly that name exists.
void TrimUnlessPresent(std::string* path) {
  std::string& p = *path;
  if (p.size() < 2 || p.back() == '/' || (p.back() != '.' && p.back() != ' ')) return;
  size_t slash = p.rfind('/');
  size_t keep = p.find_last_not_of(". ");
  if (keep == std::string::npos || keep <= slash) return;  // only dots and spaces: as it is
  struct stat st;
  if (lstat(p.c_str(), &st) == 0) return;  // the exact name is there, and wins
  p.resize(keep + 1);
}

}  // namespace

bool PathFromShown(std::string* path) {
  if (!NameFromShown(path)) return false;
  ResolveAlternates(path);
  TrimUnlessPresent(path);
  return true;
}

bool ShownPathFromA(LPCSTR name, std::string* out) {
  if (!name || !*name) {
    SetError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string text;
  if (AnsiCodePage() != kUtf8CodePage) {  // the shown form of the code page's text
    if (!Utf8FromAnsi(name, &text)) {
      SetError(ERROR_INVALID_NAME);
      return false;
    }
    name = text.c_str();
  }
  if (Utf16Length(name, MAX_PATH + 1) > MAX_PATH) {  // counted as Windows converts it
    SetError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return Normalize(text.empty() ? std::string(name) : std::move(text), out);
}

bool ShownPathFromW(LPCWSTR name, std::string* out) {
  if (!name || !*name) {
    SetError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string text;
  if (!Utf8FromUtf16(name, &text)) {
    SetError(ERROR_INVALID_NAME);
    return false;
  }
  return Normalize(std::move(text), out);
}

bool PathFromA(LPCSTR name, std::string* out) {
  return ShownPathFromA(name, out) && PathFromShown(out);
}

bool PathFromW(LPCWSTR name, std::string* out) {
  return ShownPathFromW(name, out) && PathFromShown(out);
}

// ---- UTF-16 ---------------------------------------------------------------------------------
bool Utf8FromUtf16(const WCHAR* text, std::string* out) {
  out->clear();
  for (const WCHAR* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    AppendUtf8(c, out);
  }
  return true;
}

}  // namespace qvk::layer
