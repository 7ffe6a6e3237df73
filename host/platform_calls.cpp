// The wrappers the host puts into the plug-in's import slots, and the Platform that tests use
// to watch, fail and replace the plug-in's Windows calls.
//
// One wrapper per call of the list (platform/win32_calls.def), with the exact type of its
// Windows function (WINAPI included). It counts the call and fails it when a test asked for
// that (the row's failure value, with the error set as the last error); otherwise it calls the
// current function (a test's replacement or the original). Some calls do more, each in a hook
// of its own: the opens and closes keep account of the files and searches that are open,
// GlobalAlloc and GlobalFree of the blocks; a failed CloseHandle, FindClose or GlobalFree
// reports failure to the plug-in but releases the handle or block all the same, so that a test
// of that failure path leaks nothing.
//
// Sections: the calls; state; helpers; what some calls do; the wrappers; deciding a call;
// Platform.
#include "host/platform_calls.h"

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/host_internal.h"
#include "platform/win32.h"
#ifndef _WIN32
#include "platform/linux/layer.h"  // SetLastError
#endif

namespace host {

// ---- The calls ----------------------------------------------------------------------------
// By index, in the order of the list: every wrapper knows its own at compile time, so counting
// a call and finding its current function are array lookups.
namespace {
enum CallIndex {
#define QVK_WIN32_CALL(fn, ...) k##fn = static_cast<int>(Call::fn),
#include "platform/win32_calls.def"
  kCallCount
};
}  // namespace

// ---- State --------------------------------------------------------------------------------
struct Platform::Impl {
  struct Failure {
    int countdown;  // calls until the failing one
    uint32_t error;
    bool repeat;  // every later call fails too
  };
  struct PathFailure {
    int index;
    std::string fragment;
    uint32_t error;
  };
  int counts[kCallCount] = {};      // by index
  std::map<int, Failure> failures;  // by index
  std::vector<PathFailure> pathFailures;
  int anyCountdown = 0;                 // failAny: eligible calls until the failing one
  std::optional<Call> anyFailed;        // the call failAny made fail
  void* replacements[kCallCount] = {};  // by index; null: none
  std::set<uintptr_t> files, searches;
  std::map<uintptr_t, size_t> allocations;
  std::vector<std::string> problems;

  // Counts the call; answers the error to fail it with, or nothing to make it. `path` is the
  // call's path as UTF-8, null for a call without one.
  std::optional<uint32_t> decide(int index, const std::string* path);
};

namespace {

Platform::Impl* gPlatform = nullptr;  // of the current Host
void* gOriginals[kCallCount] = {};    // each import slot's former content, by index

// ---- Helpers ------------------------------------------------------------------------------
std::string hexOf(uintptr_t v) {
  std::ostringstream out;
  out << "0x" << std::hex << v;
  return out.str();
}

void setLastError(uint32_t error) { ::SetLastError(error); }

// The current function of a call: a test's replacement, or the original.
template <int index, class Fn>
Fn current() {
  void* replacement = gPlatform ? gPlatform->replacements[index] : nullptr;
  return reinterpret_cast<Fn>(replacement ? replacement : gOriginals[index]);
}

// The last error as the call left it, kept across the wrapper's own accounting.
class KeepLastError {
 public:
  KeepLastError() : error_(read()) {}
  ~KeepLastError() { setLastError(error_); }
  void set(DWORD error) { error_ = error; }  // the call's error after all

 private:
  static DWORD read() {
    void* original = gOriginals[kGetLastError];  // past the wrapper
    return original ? reinterpret_cast<decltype(&::GetLastError)>(original)() : 0;
  }
  DWORD error_;
};

// The path or pattern of a call as UTF-8, made only to match the failures failPath asked for;
// nothing for a call without one.
bool wantPath() { return gPlatform && !gPlatform->pathFailures.empty(); }
std::optional<std::string> pathOf(std::nullptr_t) { return std::nullopt; }
std::optional<std::string> pathOf(LPCWSTR p) {
  if (!p || !wantPath()) return std::string();
  size_t n = 0;
  while (p[n]) ++n;
  std::string bytes(reinterpret_cast<const char*>(p), n * 2);
  return convertBytes(bytes, kEncodingUTF16, kEncodingUTF8).value_or(std::string());
}
std::optional<std::string> pathOf(LPCSTR p) {
  if (!p || !wantPath()) return std::string();
  return convertBytes(p, systemEncoding(), kEncodingUTF8).value_or(std::string());
}

template <int index>
std::optional<uint32_t> decide(const std::optional<std::string>& path) {
  return gPlatform ? gPlatform->decide(index, path ? &*path : nullptr) : std::nullopt;
}

void problem(std::string text) noexcept {
  try {
    if (gPlatform) gPlatform->problems.push_back(std::move(text));
  } catch (...) {  // no memory to record it: the host's account says so
    if (Host::Impl* impl = currentImpl()) impl->outOfMemory = true;
  }
}

thread_local int tPlatformCalls = 0;  // the depth of the calls this thread is in

// Counts the call this thread is in, for inPlatformCall, on every way out.
struct InCall {
  InCall() { ++tPlatformCalls; }
  ~InCall() { --tPlatformCalls; }
};

// The host's own work for a call ran out of memory (Host::ranOutOfMemory).
void ranOutOfMemory() noexcept {
  if (Host::Impl* impl = currentImpl()) impl->allocationFailed = true;
}

// The original of a call, past any test's replacement: to undo what the wrapper cannot record.
template <int index, class Fn>
Fn original(Fn) {
  return reinterpret_cast<Fn>(gOriginals[index]);
}

// The open handles of one kind: files or searches.
struct Account {
  std::set<uintptr_t> Platform::Impl::*open;
  const char* close;  // the call that closes one
  const char* what;
};
constexpr Account kFiles{&Platform::Impl::files, "CloseHandle", "file"};
constexpr Account kSearches{&Platform::Impl::searches, "FindClose", "search"};

// Keeps account of a handle an open answered (INVALID_HANDLE_VALUE is none); answers it. A
// handle that cannot be recorded, for want of memory, is closed again and the open fails with
// ERROR_NOT_ENOUGH_MEMORY, as a system out of memory answers it: nothing is thrown into the
// plug-in.
template <class Close>
HANDLE opened(HANDLE h, const Account& account, Close close) {
  KeepLastError keep;
  if (h != INVALID_HANDLE_VALUE && gPlatform) try {
      (gPlatform->*account.open).insert(reinterpret_cast<uintptr_t>(h));
    } catch (...) {
      ranOutOfMemory();
      close(h);
      keep.set(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
  return h;
}

// Drops a handle a successful close released; closing one that is not open is a problem.
BOOL closed(BOOL ok, HANDLE h, const Account& account) {
  KeepLastError keep;
  auto key = reinterpret_cast<uintptr_t>(h);
  if (gPlatform && ok && !(gPlatform->*account.open).erase(key)) try {
      problem(std::string(account.close) + " of " + hexOf(key) + ", not an open " + account.what);
    } catch (...) {
      problem({});
    }
  return ok;
}

// ---- What some calls do -------------------------------------------------------------------
// made(CallAt<k>, fn, arguments) makes call k through `fn`, its current function, and
// failed(CallAt<k>, error, failure, fn, arguments) answers it when a test fails it. For a call
// without hooks of its own: the call is made, or it answers its failure value with the error
// set as the last error.
template <int index>
struct CallAt {};

template <int index>
auto made(CallAt<index>, auto fn, auto... a) {
  return fn(a...);
}

template <int index>
auto failed(CallAt<index> call, uint32_t error, auto failure, auto fn, auto... a) {
  if constexpr (index == kCloseHandle || index == kFindClose || index == kGlobalFree)
    made(call, fn, a...);  // released all the same, so that the test leaks nothing
  return setLastError(error), failure;
}

HANDLE made(CallAt<kCreateFileW>, auto fn, auto... a) {
  return opened(fn(a...), kFiles, original<kCloseHandle>(&::CloseHandle));
}
HANDLE made(CallAt<kCreateFileA>, auto fn, auto... a) {
  return opened(fn(a...), kFiles, original<kCloseHandle>(&::CloseHandle));
}
HANDLE made(CallAt<kFindFirstFileW>, auto fn, auto... a) {
  return opened(fn(a...), kSearches, original<kFindClose>(&::FindClose));
}
HANDLE made(CallAt<kFindFirstFileA>, auto fn, auto... a) {
  return opened(fn(a...), kSearches, original<kFindClose>(&::FindClose));
}
BOOL made(CallAt<kCloseHandle>, auto fn, HANDLE h) { return closed(fn(h), h, kFiles); }
BOOL made(CallAt<kFindClose>, auto fn, HANDLE h) { return closed(fn(h), h, kSearches); }

HGLOBAL made(CallAt<kGlobalAlloc>, auto fn, UINT flags, SIZE_T bytes) {
  HGLOBAL p = fn(flags, bytes);
  KeepLastError keep;
  if (p && gPlatform) try {
      gPlatform->allocations[reinterpret_cast<uintptr_t>(p)] = bytes;
    } catch (...) {  // cannot be recorded: given back, and the call fails (see opened)
      ranOutOfMemory();
      original<kGlobalFree> (&::GlobalFree)(p);
      keep.set(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  return p;
}

HGLOBAL made(CallAt<kGlobalFree>, auto fn, HGLOBAL memory) {
  auto key = reinterpret_cast<uintptr_t>(memory);
  if (memory && gPlatform && !gPlatform->allocations.count(key)) {
    try {
      problem("GlobalFree of " + hexOf(key) + ", not a GlobalAlloc block");
    } catch (...) {
      problem({});
    }
    return nullptr;  // not handed to the system: it would corrupt the heap
  }
  HGLOBAL left = fn(memory);
  KeepLastError keep;
  if (!left && memory && gPlatform) gPlatform->allocations.erase(key);
  return left;
}

// A call of the list asked for by name answers its wrapper, so that call is watched too.
FARPROC made(CallAt<kGetProcAddress>, auto fn, HMODULE module, LPCSTR name) {
  FARPROC found = fn(module, name);
  void* wrapper =
      found && reinterpret_cast<uintptr_t>(name) > 0xFFFF ? platformWrapper(name) : nullptr;
  return wrapper ? reinterpret_cast<FARPROC>(wrapper) : found;
}

// A failed read or write moved nothing.
BOOL failed(CallAt<kReadFile>, uint32_t error, BOOL failure, auto, HANDLE, LPVOID, DWORD,
            LPDWORD received, LPOVERLAPPED) {
  if (received) *received = 0;
  return setLastError(error), failure;
}
BOOL failed(CallAt<kWriteFile>, uint32_t error, BOOL failure, auto, HANDLE, LPCVOID, DWORD,
            LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  return setLastError(error), failure;
}

// GetLastError and GetTickCount, which cannot fail, answer the error a test gives as their
// result.
DWORD failed(CallAt<kGetLastError>, uint32_t error, DWORD, auto) { return error; }
DWORD failed(CallAt<kGetTickCount>, uint32_t error, DWORD, auto) { return error; }

// ---- The wrappers -------------------------------------------------------------------------
#define QVK_AND(...) __VA_OPT__(, ) __VA_ARGS__
#define QVK_WIN32_CALL(fn, failure, plausible, path, result, parameters, arguments)                \
  result WINAPI w_##fn parameters {                                                                \
    const InCall in;                                                                               \
    auto through = current<k##fn, decltype(&w_##fn)>();                                            \
    std::optional<uint32_t> e;                                                                     \
    try {                                                                                          \
      e = decide<k##fn>(pathOf(path));                                                             \
    } catch (...) { /* no memory to decide: the call is made as asked */                           \
      ranOutOfMemory();                                                                            \
    }                                                                                              \
    if (e)                                                                                         \
      return failed(CallAt<k##fn>{}, *e, static_cast<result>(failure), through QVK_AND arguments); \
    return made(CallAt<k##fn>{}, through QVK_AND arguments);                                       \
  }                                                                                                \
  static_assert(std::is_same_v<decltype(&w_##fn), decltype(&::fn)>, #fn " wrapper type");
#include "platform/win32_calls.def"
#undef QVK_AND

// ---- The table of wrappers ----------------------------------------------------------------
struct CallRow {
  const char* name;
  void* wrapper;
  void* system;    // the host's own import of the function (Windows), for a call with no slot
  uint32_t error;  // a plausible error of the call, for failAny; 0: it cannot fail
};

#ifdef _WIN32
#define QVK_SYSTEM(fn) reinterpret_cast<void*>(&::fn)
#else
#define QVK_SYSTEM(fn) nullptr
#endif
#define QVK_WIN32_CALL(fn, failure, plausible, ...) \
  {.name = #fn,                                     \
   .wrapper = reinterpret_cast<void*>(&w_##fn),     \
   .system = QVK_SYSTEM(fn),                        \
   .error = plausible},
const CallRow kCalls[] = {
#include "platform/win32_calls.def"
};
#undef QVK_SYSTEM
static_assert(std::size(kCalls) == kCallCount, "one row per call");

int indexOf(std::string_view name) {
  for (int i = 0; i < kCallCount; ++i)
    if (name == kCalls[i].name) return i;
  return -1;
}

}  // namespace

// ---- Deciding a call ----------------------------------------------------------------------
std::optional<uint32_t> Platform::Impl::decide(int index, const std::string* path) {
  ++counts[index];
  if (failures.empty() && pathFailures.empty() && anyCountdown <= 0) return std::nullopt;
  const CallRow& call = kCalls[index];
  auto f = failures.find(index);
  if (f != failures.end() && --f->second.countdown <= 0) {
    uint32_t error = f->second.error;
    if (f->second.repeat)
      f->second.countdown = 1;
    else
      failures.erase(f);
    return error;
  }
  if (path)
    for (const PathFailure& p : pathFailures)
      if (p.index == index && path->find(p.fragment) != std::string::npos) return p.error;
  if (anyCountdown > 0 && call.error != 0 && --anyCountdown == 0) {
    anyFailed = static_cast<Call>(index);
    return call.error;
  }
  return std::nullopt;
}

const char* platformCallName(size_t index) {
  return index < std::size(kCalls) ? kCalls[index].name : nullptr;
}

void* platformWrapper(std::string_view name) {
  int index = indexOf(name);
  return index < 0 ? nullptr : kCalls[index].wrapper;
}

void setPlatformOriginal(std::string_view name, void* original) {
  int index = indexOf(name);
  if (index >= 0) gOriginals[index] = original;
}

namespace {
void* originalAt(int index) { return gOriginals[index] ? gOriginals[index] : kCalls[index].system; }
}  // namespace

void* platformOriginal(std::string_view name) {
  int index = indexOf(name);
  return index < 0 ? nullptr : originalAt(index);
}

Platform::Impl* newPlatformImpl() {
  gPlatform = new Platform::Impl();
  for (int i = 0; i < kCallCount; ++i)  // until the slots are read, the host's own imports
    if (!gOriginals[i]) gOriginals[i] = kCalls[i].system;
  return gPlatform;
}

void deletePlatformImpl(Platform::Impl* impl) {
  if (gPlatform == impl) gPlatform = nullptr;
  delete impl;
}

const char* nameOf(Call call) { return kCalls[static_cast<int>(call)].name; }

std::optional<Call> callNamed(std::string_view name) {
  int index = indexOf(name);
  return index < 0 ? std::nullopt : std::optional(static_cast<Call>(index));
}

bool inPlatformCall() { return tPlatformCalls > 0; }

// ---- Platform -----------------------------------------------------------------------------
int Platform::calls(Call call) const { return impl_->counts[static_cast<int>(call)]; }
void Platform::resetCounts() {
  for (int& count : impl_->counts) count = 0;
}
int Platform::openFiles() const { return static_cast<int>(impl_->files.size()); }
int Platform::openSearches() const { return static_cast<int>(impl_->searches.size()); }
int Platform::liveAllocations() const { return static_cast<int>(impl_->allocations.size()); }

std::string Platform::leaks() const {
  std::ostringstream out;
  for (uintptr_t h : impl_->files) out << "open: file handle " << hexOf(h) << "\n";
  for (uintptr_t h : impl_->searches) out << "open: search " << hexOf(h) << "\n";
  for (auto& [p, bytes] : impl_->allocations)
    out << "open: GlobalAlloc block of " << bytes << " bytes at " << hexOf(p) << "\n";
  for (const std::string& p : impl_->problems) out << "problem: " << p << "\n";
  return out.str();
}

void Platform::fail(Call call, int nth, uint32_t error, bool repeat) {
  if (nth <= 0)
    impl_->failures.erase(static_cast<int>(call));
  else
    impl_->failures[static_cast<int>(call)] = {nth, error, repeat};
}

void Platform::failPath(Call call, const std::string& fragment, uint32_t error) {
  impl_->pathFailures.push_back({static_cast<int>(call), fragment, error});
}

void Platform::failAny(int nth) {
  impl_->anyCountdown = nth > 0 ? nth : 0;
  impl_->anyFailed.reset();
}

std::optional<Call> Platform::failedAny() const { return impl_->anyFailed; }

void Platform::replace(Call call, void* fn) { impl_->replacements[static_cast<int>(call)] = fn; }
void Platform::restore(Call call) { replace(call, nullptr); }
void* Platform::original(Call call) const { return originalAt(static_cast<int>(call)); }

void Platform::clear() {
  impl_->failures.clear();
  impl_->pathFailures.clear();
  impl_->anyCountdown = 0;
  for (void*& r : impl_->replacements) r = nullptr;
}

}  // namespace host
