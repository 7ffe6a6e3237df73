// How a Linux name is shown as a Windows name: the one rule that the Win32 layer
// (platform/linux/paths.cpp) and qvk's POSIX side (tools/qvk/system_posix.cpp) both keep, so
// that qvk names an entry as the layer lists it. Plain C++ without the layer or any system
// header: qvk includes it on every system.
//
// A Linux name is any run of bytes but "/" and NUL; a Windows name is UTF-16 without `\`, `*`,
// `?`, `:`, `|`, `<`, `>` or `"`. A byte that cannot stand as itself is shown as the one code
// unit U+F000 + the byte (the private-use range Cygwin uses the same way): a byte of no UTF-8
// character, each byte of a character that is itself in U+F000..U+F0FF, and the eight ASCII
// characters a Windows name cannot hold. Every other character is shown as itself. A path
// given to the layer with one of those characters as itself names nothing (ERROR_INVALID_NAME;
// a search's pattern takes `*` and `?` as wildcards).
#pragma once

#include <cstdint>

namespace qvk::shown {

constexpr uint32_t kEscapeBase = 0xF000;  // U+F000 + a byte: that byte of the name

// Whether `code` is a unit of the escape range, U+F000..U+F0FF.
constexpr bool IsEscapeUnit(uint32_t code) {
  return code >= kEscapeBase && code <= kEscapeBase + 0xFF;
}

// The ASCII characters a Windows name cannot hold, beside the separator `/`.
constexpr bool IsReservedAscii(uint32_t code) {
  return code == '\\' || code == '*' || code == '?' || code == ':' || code == '|' || code == '<' ||
         code == '>' || code == '"';
}

// Whether the character `code`, read as a whole character of UTF-8 from the name, is shown as
// itself; each of its bytes is shown as its unit otherwise.
constexpr bool StandsForItself(uint32_t code) {
  return !IsReservedAscii(code) && !IsEscapeUnit(code);
}

}  // namespace qvk::shown
