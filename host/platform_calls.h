// The plug-in's Windows calls, watched where they leave the plug-in.
//
// The host puts a wrapper into every import slot of the loaded plug-in (the import address
// table of QVKFiles.dll on Windows; the slots of our Win32 layer natively, QvkImportSlot). Each
// wrapper counts the call, fails it when a test asked for that, otherwise calls the current
// function (a test's replacement, or the original), and keeps account of the files, searches
// and allocations that are open. A call is named by its row of the list, Call::ReadFile, so
// that a name the list does not hold does not compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The plug-in's Windows calls, in the order of the list (platform/win32_calls.def).
enum class Call {
#define QVK_WIN32_CALL(fn, ...) fn,
#include "platform/win32_calls.def"
};

const char* nameOf(Call call);                         // as KERNEL32 exports it
std::optional<Call> callNamed(std::string_view name);  // a name read at run time; none if unlisted
// Whether this thread is inside one of the plug-in's Windows calls, as the host watches them:
// natively the allocations made there are our layer's, which stands for the system (the test
// hook of an allocation that fails leaves them to it, as it leaves kernel32's on Windows).
bool inPlatformCall();

class Platform {
 public:
  int calls(Call call) const;  // calls made since load or resetCounts()
  void resetCounts();

  int openFiles() const;        // CreateFileW/A handles not yet closed with CloseHandle
  int openSearches() const;     // FindFirstFileW/A handles not yet closed with FindClose
  int liveAllocations() const;  // GlobalAlloc blocks not yet freed with GlobalFree
  std::string leaks() const;    // what is still open, one line each; empty when nothing is

  // The nth call from now (1 = the next) of `call` fails: it answers the call's failure value
  // and sets `error` as the last error. With `repeat`, every call after it fails too. A failed
  // CloseHandle, FindClose or GlobalFree still releases the handle or block, so nothing leaks;
  // a failed GetLastError or GetTickCount answers `error` itself. nth 0 cancels.
  void fail(Call call, int nth, uint32_t error, bool repeat = false);
  // Every call of `call` whose path or pattern (as UTF-8) contains `fragment` fails with error.
  void failPath(Call call, const std::string& fragment, uint32_t error);
  // Any of the calls above: the nth platform call from now, whatever its name, fails with a
  // plausible error for that call (GetLastError and GetTickCount, which cannot fail, are not
  // counted). failedAny() answers the call it made fail, none while none has: a sweep raises
  // nth until a run ends with failedAny() empty.
  void failAny(int nth);
  std::optional<Call> failedAny() const;

  // `fn` takes the place of the call (it has the call's exact type, WINAPI included) until
  // restore(); original() is the system's function, for a replacement that passes on.
  void replace(Call call, void* fn);
  void restore(Call call);
  void* original(Call call) const;

  void clear();  // every failure and replacement removed; counts kept

  struct Impl;
  explicit Platform(Impl* impl) : impl_(impl) {}

 private:
  Impl* impl_;
};

}  // namespace host
