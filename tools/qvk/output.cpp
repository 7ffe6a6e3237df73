// qvk: checked output. Every write to stdout goes through here and is checked, the final flush
// too, so that output lost to a full disk or a closed pipe is an error (exit 1), as with ls;
// and the one line that reports a failure on stderr.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

const host::Host* gWatched = nullptr;  // see OutOfMemoryWatch
int gWriteError = 0;                   // errno of the first failed write; 0 while none has failed
std::string gWriteReason;
bool gReaderGone = false;  // it failed because stdout's reader went (Windows)

[[noreturn]] void ThrowWriteError() {
  throw Failure{"write error", "", gWriteReason, gReaderGone ? kExitReaderGone : kExitFailure};
}

void Check(bool ok) {
  if (!ok && gWriteError == 0) {
    gWriteError = errno ? errno : EIO;
    gReaderGone = StdoutReaderGone();  // first: it reads the system's error of the write
    gWriteReason = WriteFailure(gWriteError);
  }
  if (gWriteError) ThrowWriteError();
}

}  // namespace

void Print(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  PrintText(text);  // fwrite sets errno where the C library's printf does not
}

OutOfMemoryWatch::OutOfMemoryWatch(const host::Host& h) {
  gWatched = &h;
  ThrowIfOutOfMemory();  // the load itself
}
OutOfMemoryWatch::~OutOfMemoryWatch() { gWatched = nullptr; }

void ThrowIfOutOfMemory() {
  if (gWatched && gWatched->ranOutOfMemory()) throw std::bad_alloc();
}

void PrintText(const std::string& text) {
  ThrowIfOutOfMemory();
  if (gWriteError) ThrowWriteError();
  errno = 0;
  Check(std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && !std::ferror(stdout));
}

void FinishOutput() {
  if (gWriteError) ThrowWriteError();
  errno = 0;
  Check(std::fflush(stdout) == 0 && !std::ferror(stdout));
}

bool OutputFailed() { return gWriteError != 0; }

std::string JsonText(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void PrintEntriesJson(nlohmann::ordered_json* into, const std::string& folder,
                      nlohmann::ordered_json entries) {
  if (!into) return PrintText(JsonText(entries));
  nlohmann::ordered_json one = nlohmann::ordered_json::object();
  PutName(one, "path", folder);
  one["entries"] = std::move(entries);
  into->push_back(std::move(one));
}

std::string FailureLine(const Failure& f) {
  std::string line = "qvk: " + f.what;
  if (!f.path.empty()) {
    line += ' ';
    line += QuotedName(f.path, true);
  }
  return line + ": " + f.reason + "\n";
}

}  // namespace qvk_tool
