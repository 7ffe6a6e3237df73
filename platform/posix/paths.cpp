// Windows paths and text as POSIX sees them.
//
// What may be here: the translation of a Windows path, 8-bit or wide, into a POSIX one, and
// the UTF-8 / UTF-16 conversions the wide functions need. Nothing here touches the file system
// except to read the working folder for a relative path.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/internal.h"

namespace qvk::layer {

namespace {

// Whether `raw` (separators unified) is already in the form Normalize gives: absolute, no
// empty, "." or ".." component, and a last component that does not end in a dot or a space.
// A walk's paths are, and so skip the work of taking them apart.
bool IsNormal(const std::string& raw) {
  if (raw.size() < 2 || raw[0] != '/') return false;
  size_t start = 1;  // of the current component
  for (size_t i = 1; i <= raw.size(); ++i) {
    if (i < raw.size() && raw[i] != '/') continue;
    size_t length = i - start;
    if (length == 0) return i == raw.size() && raw.size() > 1;  // only a trailing separator
    if (raw[start] == '.' && (length == 1 || (length == 2 && raw[start + 1] == '.'))) return false;
    if (i == raw.size() && (raw[i - 1] == '.' || raw[i - 1] == ' ')) return false;
    start = i + 1;
  }
  return true;
}

// `raw` with separators unified, "." and ".." taken out by their text, repeated separators
// collapsed; absolute, from the working folder when `raw` is relative. A trailing separator
// stays, except on the root "/".
bool Normalize(std::string raw, std::string* out) {
  for (char& c : raw)
    if (c == '\\') c = '/';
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
    raw = std::string(cwd.data()) + "/" + raw;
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
  // Windows drops the dots and spaces that end the last component ("file.txt." is file.txt).
  if (!parts.empty() && !trailing) {
    std::string_view& last = parts.back();
    size_t keep = last.find_last_not_of(". ");
    if (keep != std::string_view::npos) last = last.substr(0, keep + 1);  // else left as it is
  }
  std::string path;
  for (std::string_view part : parts) {
    path += '/';
    path += part;
  }
  if (path.empty()) {
    path = "/";
  } else if (trailing) {
    path += '/';
  }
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

bool PathFromA(LPCSTR name, std::string* out) {
  if (!name || !*name) {
    SetError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (Utf16Length(name, MAX_PATH + 1) > MAX_PATH) {  // counted as Windows converts it
    SetError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return Normalize(name, out);
}

bool PathFromW(LPCWSTR name, std::string* out) {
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
  return true;
}

void Utf16FromUtf8(std::string_view text, WCHAR* out, size_t capacity) {
  size_t n = 0;
  auto put = [&](uint32_t c) {
    if (c < 0x10000) {
      if (n + 1 >= capacity) return false;
      out[n++] = static_cast<WCHAR>(c);
    } else {
      if (n + 2 >= capacity) return false;
      c -= 0x10000;
      out[n++] = static_cast<WCHAR>(0xD800 + (c >> 10));
      out[n++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    }
    return true;
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char b = text[i];
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    bool ok = extra >= 0 && i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char t = text[i + k];
      ok = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    if (ok) {
      static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
      ok = c >= kLeast[extra] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    }
    if (!put(ok ? c : 0xFFFD)) break;
    i += ok ? extra + 1 : 1;
  }
  if (capacity) out[n] = 0;
}

}  // namespace qvk::layer
