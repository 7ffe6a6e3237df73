// Encoding conversion on Windows, through MultiByteToWideChar and WideCharToMultiByte with
// their error flags, each in its own code page. The system encoding is that of the ANSI code
// page (GetACP).
#include <windows.h>

#include "host/host_internal.h"

namespace host {
namespace {

UINT codePage(uint32_t encoding) {
  const CodePage* c = codePageOfEncoding(encoding);
  return c ? c->number : 0;
}

// 8-bit text in a code page to UTF-16; nullopt on invalid input.
std::optional<std::wstring> toWide(const std::string& bytes, UINT cp) {
  if (bytes.empty()) return std::wstring();
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(n, L'\0');
  MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                      out.data(), n);
  return out;
}

// UTF-16 to 8-bit text in a code page; nullopt when a character cannot be represented.
std::optional<std::string> fromWide(const std::wstring& wide, UINT cp) {
  if (wide.empty()) return std::string();
  BOOL usedDefault = FALSE;
  DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL* used = cp == CP_UTF8 ? nullptr : &usedDefault;
  int n = WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, used);
  if (n <= 0 || usedDefault) return std::nullopt;
  std::string out(n, '\0');
  WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      used);
  if (usedDefault) return std::nullopt;
  return out;
}

std::optional<std::wstring> decode(const std::string& bytes, uint32_t encoding) {
  if (encoding == kEncodingUTF16) {
    if (bytes.size() % 2) return std::nullopt;
    std::wstring out(bytes.size() / 2, L'\0');
    memcpy(out.data(), bytes.data(), bytes.size());
    // Lone surrogates are invalid input.
    if (!fromWide(out, CP_UTF8)) return std::nullopt;
    return out;
  }
  UINT cp = codePage(encoding);
  if (!cp) return std::nullopt;
  return toWide(bytes, cp);
}

std::optional<std::string> encode(const std::wstring& wide, uint32_t encoding) {
  if (encoding == kEncodingUTF16) {
    std::string out(wide.size() * 2, '\0');
    memcpy(out.data(), wide.data(), out.size());
    return out;
  }
  UINT cp = codePage(encoding);
  if (!cp) return std::nullopt;
  return fromWide(wide, cp);
}

}  // namespace

std::optional<std::string> convertBytes(const std::string& bytes, uint32_t from, uint32_t to) {
  if (to == kEncodingUnknown) return bytes;
  if (from == kEncodingUnknown) from = to;  // raw bytes keep their bytes, when valid there
  auto wide = decode(bytes, from);
  if (!wide) return std::nullopt;
  return encode(*wide, to);
}

// The ANSI code page's encoding. A code page the host has no value for counts as Windows-1252,
// as the host's own fallback.
uint32_t systemEncoding() {
  const CodePage* c = codePageNumbered(GetACP());
  return c ? c->encoding : kEncodingWindowsLatin1;
}

}  // namespace host
