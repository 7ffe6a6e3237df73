// The wrappers the host puts into the plug-in's import slots, and the Platform that tests use
// to watch, fail and replace the plug-in's Windows calls.
//
// Each wrapper has the exact type of its Windows function (WINAPI included). It counts the
// call, fails it when a test asked for that (the call's failure value, with the error set as
// the last error), otherwise calls the current function (a test's replacement or the original)
// and keeps account of the files, searches and GlobalAlloc blocks that are open. A failed
// CloseHandle, FindClose or GlobalFree reports failure to the plug-in but releases the handle
// or block all the same, so that a test of that failure path leaks nothing.
//
// Sections: state; deciding a call; the wrappers; the table of wrappers; Platform.
#include "host/platform_calls.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <sstream>
#include <type_traits>
#include <vector>

#include "host/host_internal.h"
#include "platform/win32.h"

namespace host {

// ---- State --------------------------------------------------------------------------------
// The calls by index, in the order of kPlatformCallNames: every wrapper knows its own at compile
// time, so counting a call and finding its original are array lookups.
constexpr std::string_view kCallNames[] = {
    "CreateFileW",   "CreateFileA",        "ReadFile",
    "WriteFile",     "SetFilePointer",     "GetFileSize",
    "SetEndOfFile",  "CloseHandle",        "FindFirstFileW",
    "FindNextFileW", "FindFirstFileA",     "FindNextFileA",
    "FindClose",     "GetFileAttributesA", "GetCompressedFileSizeA",
    "GetLastError",  "GetTickCount",       "GlobalAlloc",
    "GlobalFree",    "LoadLibraryA",       "GetProcAddress",
};
constexpr int kCallCount = int(sizeof kCallNames / sizeof kCallNames[0]);
constexpr int CallIndex(std::string_view name) {
  for (int i = 0; i < kCallCount; ++i)
    if (kCallNames[i] == name) return i;
  return -1;
}

struct Platform::Impl {
  struct Failure {
    int countdown;  // calls until the failing one
    uint32_t error;
    bool repeat;  // every later call fails too
  };
  struct PathFailure {
    std::string name, fragment;
    uint32_t error;
  };
  int counts[kCallCount] = {};  // by CallIndex
  // Keyed for lookups by the wrapper's literal name, without making a string each call.
  std::map<std::string, Failure, std::less<>> failures;
  std::vector<PathFailure> pathFailures;
  int anyCountdown = 0;   // failAny: eligible calls until the failing one
  std::string anyFailed;  // the call failAny made fail
  std::map<std::string, void*, std::less<>> replacements;
  std::set<uintptr_t> files, searches;
  std::map<uintptr_t, size_t> allocations;
  std::vector<std::string> problems;

  std::optional<uint32_t> decide(int index, const char* name, const std::string* path);
};

namespace {

Platform::Impl* gPlatform = nullptr;                      // of the current Host
std::map<std::string, void*, std::less<>>& originals() {  // each import slot's former content
  static std::map<std::string, void*, std::less<>> table;
  return table;
}
void* gOriginalByIndex[kCallCount] = {};  // the same, by CallIndex
void setOriginal(const std::string& name, void* original) {
  if (original)
    originals()[name] = original;
  else
    originals().erase(name);
  int index = CallIndex(name);
  if (index >= 0) gOriginalByIndex[index] = original;
}

std::string hexOf(uintptr_t v) {
  std::ostringstream out;
  out << "0x" << std::hex << v;
  return out.str();
}

// A plausible error for a call that failAny makes fail.
uint32_t plausibleError(const std::string& name) {
  if (name.rfind("CreateFile", 0) == 0 || name.rfind("FindFirstFile", 0) == 0 ||
      name == "GetFileAttributesA" || name == "GetCompressedFileSizeA")
    return ERROR_ACCESS_DENIED;
  if (name == "ReadFile") return ERROR_READ_FAULT;
  if (name == "WriteFile" || name == "SetEndOfFile") return ERROR_DISK_FULL;
  if (name == "SetFilePointer") return ERROR_INVALID_PARAMETER;
  if (name == "GlobalAlloc" || name.rfind("FindNextFile", 0) == 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (name == "LoadLibraryA") return ERROR_MOD_NOT_FOUND;
  if (name == "GetProcAddress") return ERROR_PROC_NOT_FOUND;
  return ERROR_INVALID_HANDLE;
}

// Calls that never fail on Windows, and so are left out of failAny's sweep.
bool canFail(const std::string& name) { return name != "GetLastError" && name != "GetTickCount"; }

}  // namespace

// ---- Deciding a call ----------------------------------------------------------------------
// Counts the call; answers the error to fail it with, or nothing to make it.
std::optional<uint32_t> Platform::Impl::decide(int index, const char* name,
                                               const std::string* path) {
  ++counts[index];
  if (failures.empty() && pathFailures.empty() && anyCountdown <= 0) return std::nullopt;
  auto f = failures.find(std::string_view(name));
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
      if (p.name == name && path->find(p.fragment) != std::string::npos) return p.error;
  if (anyCountdown > 0 && canFail(name) && --anyCountdown == 0) {
    anyFailed = name;
    return plausibleError(name);
  }
  return std::nullopt;
}

namespace {

// ---- The wrappers -------------------------------------------------------------------------
void setLastError(uint32_t error) { ::SetLastError(error); }

// The current function of a call: a test's replacement, or the original.
template <class Fn, int index>
Fn current(const char* name) {
  if (gPlatform && !gPlatform->replacements.empty()) {
    auto r = gPlatform->replacements.find(std::string_view(name));
    if (r != gPlatform->replacements.end()) return reinterpret_cast<Fn>(r->second);
  }
  return reinterpret_cast<Fn>(gOriginalByIndex[index]);
}

// The last error as the call left it, kept across the wrapper's own accounting.
class KeepLastError {
 public:
  KeepLastError() : error_(read()) {}
  ~KeepLastError() { setLastError(error_); }

 private:
  static DWORD read() {
#ifdef _WIN32
    return ::GetLastError();  // the host's own import, never wrapped
#else
    void* original = gOriginalByIndex[CallIndex("GetLastError")];  // past the wrapper
    return original ? reinterpret_cast<DWORD (*)(void)>(original)() : 0;
#endif
  }
  DWORD error_;
};

// A path is needed only to match the failures that failPath asked for.
bool wantPath();

std::string widePath(LPCWSTR p) {
  if (!p || !wantPath()) return {};
  size_t n = 0;
  while (p[n]) ++n;
  std::string bytes(reinterpret_cast<const char*>(p), n * 2);
  return convertBytes(bytes, kEncodingUTF16, kEncodingUTF8).value_or(std::string());
}

std::string narrowPath(LPCSTR p) {
  if (!p || !wantPath()) return {};
  return convertBytes(p, systemEncoding(), kEncodingUTF8).value_or(std::string());
}

bool wantPath() { return gPlatform && !gPlatform->pathFailures.empty(); }

template <int index>
std::optional<uint32_t> decide(const char* name, const std::string* path = nullptr) {
  static_assert(index >= 0, "a call of platform/win32.h");
  return gPlatform ? gPlatform->decide(index, name, path) : std::nullopt;
}

void problem(std::string text) {
  if (gPlatform) gPlatform->problems.push_back(std::move(text));
}

typedef std::set<uintptr_t> Platform::Impl::*OpenSet;  // files or searches

// Keeps account of a handle an open answered (INVALID_HANDLE_VALUE is none); answers it.
HANDLE opened(HANDLE h, OpenSet open) {
  KeepLastError keep;
  if (h != INVALID_HANDLE_VALUE && gPlatform)
    (gPlatform->*open).insert(reinterpret_cast<uintptr_t>(h));
  return h;
}

// Drops a handle a successful close released; closing one that is not open is a problem.
void closed(BOOL ok, HANDLE h, OpenSet open, const char* call, const char* what) {
  KeepLastError keep;
  if (gPlatform && ok && !(gPlatform->*open).erase(reinterpret_cast<uintptr_t>(h)))
    problem(std::string(call) + " of " + hexOf(reinterpret_cast<uintptr_t>(h)) + ", not an open " +
            what);
}

// The failure asked for this call of NAME (with its path, for the path failures), and the
// current function of the wrapper w_NAME's call, each found by the call's index.
#define QVK_DECIDE(name, ...) decide<CallIndex(#name)>(#name __VA_OPT__(, ) __VA_ARGS__)
#define QVK_CURRENT(name) current<decltype(&w_##name), CallIndex(#name)>(#name)

#ifdef _WIN32
typedef UINT AllocFlags;
typedef LPWIN32_FIND_DATAW FindDataW;
typedef LPWIN32_FIND_DATAA FindDataA;
#else
typedef DWORD AllocFlags;
typedef WIN32_FIND_DATAW* FindDataW;
typedef WIN32_FIND_DATAA* FindDataA;
#endif

HANDLE WINAPI w_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                            DWORD disposition, DWORD flags, HANDLE templateFile) {
  std::string path = widePath(name);
  if (auto e = QVK_DECIDE(CreateFileW, &path)) return setLastError(*e), INVALID_HANDLE_VALUE;
  return opened(QVK_CURRENT(CreateFileW)(name, access, share, sa, disposition, flags, templateFile),
                &Platform::Impl::files);
}

HANDLE WINAPI w_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                            DWORD disposition, DWORD flags, HANDLE templateFile) {
  std::string path = narrowPath(name);
  if (auto e = QVK_DECIDE(CreateFileA, &path)) return setLastError(*e), INVALID_HANDLE_VALUE;
  return opened(QVK_CURRENT(CreateFileA)(name, access, share, sa, disposition, flags, templateFile),
                &Platform::Impl::files);
}

BOOL WINAPI w_ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD received,
                       LPOVERLAPPED overlapped) {
  if (auto e = QVK_DECIDE(ReadFile)) {
    if (received) *received = 0;
    return setLastError(*e), FALSE;
  }
  return QVK_CURRENT(ReadFile)(file, buffer, count, received, overlapped);
}

BOOL WINAPI w_WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                        LPOVERLAPPED overlapped) {
  if (auto e = QVK_DECIDE(WriteFile)) {
    if (written) *written = 0;
    return setLastError(*e), FALSE;
  }
  return QVK_CURRENT(WriteFile)(file, buffer, count, written, overlapped);
}

DWORD WINAPI w_SetFilePointer(HANDLE file, LONG low, PLONG high, DWORD method) {
  if (auto e = QVK_DECIDE(SetFilePointer)) return setLastError(*e), INVALID_SET_FILE_POINTER;
  return QVK_CURRENT(SetFilePointer)(file, low, high, method);
}

DWORD WINAPI w_GetFileSize(HANDLE file, LPDWORD high) {
  if (auto e = QVK_DECIDE(GetFileSize)) return setLastError(*e), INVALID_FILE_SIZE;
  return QVK_CURRENT(GetFileSize)(file, high);
}

BOOL WINAPI w_SetEndOfFile(HANDLE file) {
  if (auto e = QVK_DECIDE(SetEndOfFile)) return setLastError(*e), FALSE;
  return QVK_CURRENT(SetEndOfFile)(file);
}

BOOL WINAPI w_CloseHandle(HANDLE object) {
  auto e = QVK_DECIDE(CloseHandle);
  BOOL ok = QVK_CURRENT(CloseHandle)(object);
  closed(ok, object, &Platform::Impl::files, "CloseHandle", "file");
  if (e) return setLastError(*e), FALSE;
  return ok;
}

HANDLE WINAPI w_FindFirstFileW(LPCWSTR pattern, FindDataW found) {
  std::string path = widePath(pattern);
  if (auto e = QVK_DECIDE(FindFirstFileW, &path)) return setLastError(*e), INVALID_HANDLE_VALUE;
  return opened(QVK_CURRENT(FindFirstFileW)(pattern, found), &Platform::Impl::searches);
}

BOOL WINAPI w_FindNextFileW(HANDLE search, FindDataW found) {
  if (auto e = QVK_DECIDE(FindNextFileW)) return setLastError(*e), FALSE;
  return QVK_CURRENT(FindNextFileW)(search, found);
}

HANDLE WINAPI w_FindFirstFileA(LPCSTR pattern, FindDataA found) {
  std::string path = narrowPath(pattern);
  if (auto e = QVK_DECIDE(FindFirstFileA, &path)) return setLastError(*e), INVALID_HANDLE_VALUE;
  return opened(QVK_CURRENT(FindFirstFileA)(pattern, found), &Platform::Impl::searches);
}

BOOL WINAPI w_FindNextFileA(HANDLE search, FindDataA found) {
  if (auto e = QVK_DECIDE(FindNextFileA)) return setLastError(*e), FALSE;
  return QVK_CURRENT(FindNextFileA)(search, found);
}

BOOL WINAPI w_FindClose(HANDLE search) {
  auto e = QVK_DECIDE(FindClose);
  BOOL ok = QVK_CURRENT(FindClose)(search);
  closed(ok, search, &Platform::Impl::searches, "FindClose", "search");
  if (e) return setLastError(*e), FALSE;
  return ok;
}

DWORD WINAPI w_GetFileAttributesA(LPCSTR name) {
  std::string path = narrowPath(name);
  if (auto e = QVK_DECIDE(GetFileAttributesA, &path))
    return setLastError(*e), INVALID_FILE_ATTRIBUTES;
  return QVK_CURRENT(GetFileAttributesA)(name);
}

DWORD WINAPI w_GetCompressedFileSizeA(LPCSTR name, LPDWORD high) {
  std::string path = narrowPath(name);
  if (auto e = QVK_DECIDE(GetCompressedFileSizeA, &path))
    return setLastError(*e), INVALID_FILE_SIZE;
  return QVK_CURRENT(GetCompressedFileSizeA)(name, high);
}

// Failing GetLastError or GetTickCount answers the error given as the call's result.
DWORD WINAPI w_GetLastError(void) {
  if (auto e = QVK_DECIDE(GetLastError)) return *e;
  return QVK_CURRENT(GetLastError)();
}

DWORD WINAPI w_GetTickCount(void) {
  if (auto e = QVK_DECIDE(GetTickCount)) return *e;
  return QVK_CURRENT(GetTickCount)();
}

HGLOBAL WINAPI w_GlobalAlloc(AllocFlags flags, SIZE_T bytes) {
  if (auto e = QVK_DECIDE(GlobalAlloc)) return setLastError(*e), nullptr;
  HGLOBAL p = QVK_CURRENT(GlobalAlloc)(flags, bytes);
  KeepLastError keep;
  if (p && gPlatform) gPlatform->allocations[reinterpret_cast<uintptr_t>(p)] = bytes;
  return p;
}

HGLOBAL WINAPI w_GlobalFree(HGLOBAL memory) {
  auto e = QVK_DECIDE(GlobalFree);
  if (memory && gPlatform && !gPlatform->allocations.count(reinterpret_cast<uintptr_t>(memory))) {
    problem("GlobalFree of " + hexOf(reinterpret_cast<uintptr_t>(memory)) +
            ", not a GlobalAlloc block");
    return e ? memory : nullptr;  // not handed to the system: it would corrupt the heap
  }
  HGLOBAL left = QVK_CURRENT(GlobalFree)(memory);
  KeepLastError keep;
  if (!left && memory && gPlatform)
    gPlatform->allocations.erase(reinterpret_cast<uintptr_t>(memory));
  if (e) return setLastError(*e), memory;
  return left;
}

HMODULE WINAPI w_LoadLibraryA(LPCSTR name) {
  if (auto e = QVK_DECIDE(LoadLibraryA)) return setLastError(*e), nullptr;
  return QVK_CURRENT(LoadLibraryA)(name);
}

// CreateFileW asked for by name answers its wrapper, so that call is watched too.
FARPROC WINAPI w_GetProcAddress(HMODULE module, LPCSTR name) {
  if (auto e = QVK_DECIDE(GetProcAddress)) return setLastError(*e), nullptr;
  FARPROC found = QVK_CURRENT(GetProcAddress)(module, name);
  if (found && reinterpret_cast<uintptr_t>(name) > 0xFFFF && std::strcmp(name, "CreateFileW") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&w_CreateFileW));
  return found;
}

// Each wrapper has its function's exact type.
#define QVK_SAME_TYPE(fn) \
  static_assert(std::is_same_v<decltype(&w_##fn), decltype(&::fn)>, #fn " wrapper type");
QVK_SAME_TYPE(CreateFileW)
QVK_SAME_TYPE(CreateFileA)
QVK_SAME_TYPE(ReadFile)
QVK_SAME_TYPE(WriteFile)
QVK_SAME_TYPE(SetFilePointer)
QVK_SAME_TYPE(GetFileSize)
QVK_SAME_TYPE(SetEndOfFile)
QVK_SAME_TYPE(CloseHandle)
QVK_SAME_TYPE(FindFirstFileW)
QVK_SAME_TYPE(FindNextFileW)
QVK_SAME_TYPE(FindFirstFileA)
QVK_SAME_TYPE(FindNextFileA)
QVK_SAME_TYPE(FindClose)
QVK_SAME_TYPE(GetFileAttributesA)
QVK_SAME_TYPE(GetCompressedFileSizeA)
QVK_SAME_TYPE(GetLastError)
QVK_SAME_TYPE(GetTickCount)
QVK_SAME_TYPE(GlobalAlloc)
QVK_SAME_TYPE(GlobalFree)
QVK_SAME_TYPE(LoadLibraryA)
QVK_SAME_TYPE(GetProcAddress)
#undef QVK_SAME_TYPE

// ---- The table of wrappers ----------------------------------------------------------------
struct WrapperRow {
  const char* name;
  void* wrapper;
  void* system;  // the host's own import of the function (Windows), for a call with no slot
};

#ifdef _WIN32
#define QVK_ROW(fn) \
  { #fn, reinterpret_cast < void*>(&w_##fn), reinterpret_cast < void*>(&::fn) }
#else
#define QVK_ROW(fn) \
  { #fn, reinterpret_cast < void*>(&w_##fn), nullptr }
#endif
const WrapperRow kWrappers[] = {
    QVK_ROW(CreateFileW),   QVK_ROW(CreateFileA),        QVK_ROW(ReadFile),
    QVK_ROW(WriteFile),     QVK_ROW(SetFilePointer),     QVK_ROW(GetFileSize),
    QVK_ROW(SetEndOfFile),  QVK_ROW(CloseHandle),        QVK_ROW(FindFirstFileW),
    QVK_ROW(FindNextFileW), QVK_ROW(FindFirstFileA),     QVK_ROW(FindNextFileA),
    QVK_ROW(FindClose),     QVK_ROW(GetFileAttributesA), QVK_ROW(GetCompressedFileSizeA),
    QVK_ROW(GetLastError),  QVK_ROW(GetTickCount),       QVK_ROW(GlobalAlloc),
    QVK_ROW(GlobalFree),    QVK_ROW(LoadLibraryA),       QVK_ROW(GetProcAddress),
};
#undef QVK_ROW

const WrapperRow* rowOf(const std::string& name) {
  for (const WrapperRow& row : kWrappers)
    if (name == row.name) return &row;
  return nullptr;
}

}  // namespace

const char* const kPlatformCallNames[] = {
    "CreateFileW",   "CreateFileA",        "ReadFile",
    "WriteFile",     "SetFilePointer",     "GetFileSize",
    "SetEndOfFile",  "CloseHandle",        "FindFirstFileW",
    "FindNextFileW", "FindFirstFileA",     "FindNextFileA",
    "FindClose",     "GetFileAttributesA", "GetCompressedFileSizeA",
    "GetLastError",  "GetTickCount",       "GlobalAlloc",
    "GlobalFree",    "LoadLibraryA",       "GetProcAddress",
};
const size_t kPlatformCallCount = sizeof(kPlatformCallNames) / sizeof(kPlatformCallNames[0]);

void* platformWrapper(const std::string& name) {
  const WrapperRow* row = rowOf(name);
  return row ? row->wrapper : nullptr;
}

void setPlatformOriginal(const std::string& name, void* original) { setOriginal(name, original); }

void* platformOriginal(const std::string& name) {
  auto o = originals().find(name);
  if (o != originals().end()) return o->second;
  const WrapperRow* row = rowOf(name);
  return row ? row->system : nullptr;
}

Platform::Impl* newPlatformImpl() {
  gPlatform = new Platform::Impl();
  for (const WrapperRow& row : kWrappers)  // until the slots are read, the host's own imports
    if (row.system && !originals().count(row.name)) setOriginal(row.name, row.system);
  return gPlatform;
}

void deletePlatformImpl(Platform::Impl* impl) {
  if (gPlatform == impl) gPlatform = nullptr;
  delete impl;
}

// ---- Platform -----------------------------------------------------------------------------
int Platform::calls(const std::string& name) const {
  int index = CallIndex(name);
  return index < 0 ? 0 : impl_->counts[index];
}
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

void Platform::fail(const std::string& name, int nth, uint32_t error, bool repeat) {
  if (nth <= 0)
    impl_->failures.erase(name);
  else
    impl_->failures[name] = {nth, error, repeat};
}

void Platform::failPath(const std::string& name, const std::string& fragment, uint32_t error) {
  impl_->pathFailures.push_back({name, fragment, error});
}

void Platform::failAny(int nth) {
  impl_->anyCountdown = nth > 0 ? nth : 0;
  impl_->anyFailed.clear();
}

std::string Platform::failedAny() const { return impl_->anyFailed; }

void Platform::replace(const std::string& name, void* fn) { impl_->replacements[name] = fn; }
void Platform::restore(const std::string& name) { impl_->replacements.erase(name); }
void* Platform::original(const std::string& name) const { return platformOriginal(name); }

void Platform::clear() {
  impl_->failures.clear();
  impl_->pathFailures.clear();
  impl_->anyCountdown = 0;
  impl_->replacements.clear();
}

}  // namespace host
