// qvk: the progress line that a command redraws on stderr while it works (only on a terminal).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "tools/qvk/qvk.h"

namespace qvk_tool {

// One progress line on stderr, redrawn at most ten times a second; only on a terminal. The
// line is cut to the terminal's width, less room for the "^C" the terminal echoes, so that it
// never wraps and clearing it leaves the cursor at the start of a clean line.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {}
  ~Progress() { Clear(); }
  // Whether Draw would draw now: callers build the text only then.
  bool Due() const {
    return enabled_ && (!drawn_ || Clock::now() - last_ >= std::chrono::milliseconds(100));
  }
  void Draw(const std::string& text) {
    if (!Due()) return;
    const auto now = Clock::now();
    last_ = now;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "  %.1f s",
                  std::chrono::duration<double>(now - start_).count());
    const size_t room = Columns() - 3;
    std::string line = CutToColumns(text + elapsed, room);
    const size_t shown = Columns(line);
    if (shown < drawnColumns_) line.append(drawnColumns_ - shown, ' ');  // over the longer one
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
    drawnColumns_ = std::max(shown, drawnColumns_);
  }
  void Clear() {
    if (!drawn_) return;
    const size_t blank = std::min(drawnColumns_ + 2, Columns() - 1);  // the line and a "^C"
    std::fprintf(stderr, "\r%s\r", std::string(blank, ' ').c_str());
    std::fflush(stderr);
    drawn_ = false;
    drawnColumns_ = 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static size_t Columns() {
    const int columns = StderrColumns();
    return columns >= 8 ? size_t(columns) : 80;
  }
  static size_t Columns(const std::string& utf8) {  // one a character
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
  }
  static std::string CutToColumns(const std::string& utf8, size_t columns) {
    size_t n = 0, i = 0;
    for (; i < utf8.size(); ++i)
      if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n++ == columns) break;
    return utf8.substr(0, i);
  }
  bool enabled_;
  bool drawn_ = false;
  size_t drawnColumns_ = 0;  // of the widest line drawn since the last clear
  Clock::time_point start_, last_;
};

}  // namespace qvk_tool
