// qvk: formatting of byte counts, dates, hex lines and quoted text, and parsing of byte counts.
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

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::optional<std::string> Iso8601From1904(double seconds) {
  constexpr double kSeconds1904To1970 = 2082844800.0;
  constexpr double kYear1 = -62135596800.0 + kSeconds1904To1970;      // 0001-01-01
  constexpr double kYear10000 = 253402300800.0 + kSeconds1904To1970;  // 10000-01-01
  if (!std::isfinite(seconds) || seconds < kYear1 || seconds >= kYear10000) return std::nullopt;
  const int64_t sinceEpoch = static_cast<int64_t>(std::floor(seconds)) - 2082844800LL;
  int64_t days = sinceEpoch / 86400, rest = sinceEpoch % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char text[40];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02uT%02d:%02d:%02dZ", y, m, d,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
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
