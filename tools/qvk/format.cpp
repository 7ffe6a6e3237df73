// qvk: formatting of byte counts, dates, hex lines and quoted text, and parsing of byte counts.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "tools/qvk/qvk.h"

namespace qvk_tool {

std::string HumanBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (!(bytes >= 0)) return "?";
  int unit = 0;
  double value = bytes;
  while (value >= 1024 && unit < 6) {
    value /= 1024;
    ++unit;
  }
  char text[48];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f B", value);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string GroupedBytes(double bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.0f", bytes);
  return text;
}

// Seconds since 1904-01-01 (the host's dates), as UTC in the proleptic Gregorian calendar.
std::optional<std::string> Iso8601From1904(double value) {
  using namespace std::chrono;
  constexpr sys_days kBase = year{1904} / January / 1;
  constexpr auto kFirst = sys_days{year{1} / January / 1} - kBase;    // 0001-01-01
  constexpr auto kEnd = sys_days{year{10000} / January / 1} - kBase;  // 10000-01-01
  if (!std::isfinite(value) || value < duration<double>(kFirst).count() ||
      value >= duration<double>(kEnd).count())
    return std::nullopt;
  const sys_seconds at = kBase + seconds{static_cast<int64_t>(std::floor(value))};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return std::string(text);
}

std::string HexLine(uint64_t offset, const uint8_t* bytes, size_t n, int offsetDigits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*" PRIx64 "  ", offsetDigits, offset);
  std::string line = text;
  for (size_t i = 0; i < 16; ++i) {
    if (i < n) {
      std::snprintf(text, sizeof text, "%02x ", bytes[i]);
      line += text;
    } else {
      line += "   ";
    }
    if (i == 7) line += ' ';
  }
  line += " |";
  for (size_t i = 0; i < n; ++i)
    line += (bytes[i] >= 0x20 && bytes[i] < 0x7f) ? char(bytes[i]) : '.';
  line += '|';
  return line;
}

std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02x", c);
      out += text;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::optional<uint64_t> ParseByteCount(const std::string& text) {
  constexpr uint64_t kMax = uint64_t(1) << 53;  // exact as a Double, as the stream counts
  size_t i = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = unsigned(c - 'A' + 10);
    else
      return std::nullopt;
    if (value > (kMax - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace qvk_tool
