// qvk: the progress line that a command redraws on stderr while it works (only on a terminal).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace qvk_tool {

// One progress line on stderr, redrawn at most ten times a second; only on a terminal.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {}
  ~Progress() { Clear(); }
  void Draw(const std::string& text, bool force = false) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "  %.1f s",
                  std::chrono::duration<double>(now - start_).count());
    std::string line = text + elapsed;
    if (line.size() < kWidth) line.append(kWidth - line.size(), ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
  }
  void Clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%s\r", std::string(kWidth, ' ').c_str());
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kWidth = 78;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_, last_;
};

}  // namespace qvk_tool
