// The plug-in's Windows calls, watched where they leave the plug-in.
//
// The host puts a wrapper into every import slot of the loaded plug-in (the import address
// table of QVKFiles.dll on Windows; the slots of our Win32 layer natively, QvkImportSlot). Each
// wrapper counts the call, fails it when a test asked for that, otherwise calls the current
// function (a test's replacement, or the original), and keeps account of the files, searches
// and allocations that are open. The names are those of platform/win32.h.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class Platform {
 public:
  int calls(const std::string& name) const;  // calls made since load or resetCounts()
  void resetCounts();

  int openFiles() const;        // CreateFileW/A handles not yet closed with CloseHandle
  int openSearches() const;     // FindFirstFileW/A handles not yet closed with FindClose
  int liveAllocations() const;  // GlobalAlloc blocks not yet freed with GlobalFree
  std::string leaks() const;    // what is still open, one line each; empty when nothing is

  // The nth call from now (1 = the next) of `name` fails: it answers the call's failure value
  // and sets `error` as the last error. With `repeat`, every call after it fails too. A failed
  // CloseHandle, FindClose or GlobalFree still releases the handle or block, so nothing leaks;
  // a failed GetLastError or GetTickCount answers `error` itself. nth 0 cancels.
  void fail(const std::string& name, int nth, uint32_t error, bool repeat = false);
  // Every call of `name` whose path or pattern (as UTF-8) contains `fragment` fails with error.
  void failPath(const std::string& name, const std::string& fragment, uint32_t error);
  // Any of the calls above: the nth platform call from now, whatever its name, fails with a
  // plausible error for that call (GetLastError and GetTickCount, which cannot fail, are not
  // counted). failedAny() answers the name of the call it made fail, empty while none has: a
  // sweep raises nth until a run ends with failedAny() empty.
  void failAny(int nth);
  std::string failedAny() const;

  // `fn` takes the place of the call (it has the call's exact type, WINAPI included) until
  // restore(); original() is the system's function, for a replacement that passes on.
  void replace(const std::string& name, void* fn);
  void restore(const std::string& name);
  void* original(const std::string& name) const;

  void clear();  // every failure and replacement removed; counts kept

  struct Impl;
  explicit Platform(Impl* impl) : impl_(impl) {}

 private:
  Impl* impl_;
};

}  // namespace host
