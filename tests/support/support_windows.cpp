// The test support on Windows (support_system.h): the system's code page, sparse files, the
// hidden attribute and times through the wide calls.
#include <windows.h>
#include <winioctl.h>

#include <stdexcept>

#include "tests/support/support.h"
#include "tests/support/support_system.h"
#include "tests/support/wine.h"

namespace qvktest {

bool onWindows() { return true; }

bool underWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

unsigned systemCodePage() { return GetACP(); }

std::optional<std::string> inSystemCodePage(const std::string& utf8) {
  std::wstring wide = toPath(utf8).wstring();
  BOOL defaulted = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr,
                              0, nullptr, &defaulted);
  std::string bytes(size_t(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), bytes.data(),
                        n, nullptr, &defaulted);
  if (n <= 0 || defaulted) return std::nullopt;
  return bytes;
}

void makeSparseFile(const std::string& path, uint64_t size) {
  HANDLE h = CreateFileW(toPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD got = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);  // where allowed
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot size " + path);
}

bool setHiddenAttribute(const std::string& path) {
  std::wstring p = toPath(path).wstring();
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(p.c_str(), a | FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool hasHiddenAttribute(const std::string& path) {
  DWORD a = GetFileAttributesW(toPath(path).wstring().c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN) != 0;
}

void setModificationTime(const std::string& path, int64_t unixSeconds, int32_t nanoseconds) {
  std::wstring p = toPath(path).wstring();
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  constexpr int64_t kSeconds1601To1970 = 11644473600;
  uint64_t ticks = static_cast<uint64_t>(unixSeconds + kSeconds1601To1970) * 10000000u +
                   static_cast<uint64_t>(nanoseconds) / 100u;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  bool ok = SetFileTime(h, &t, nullptr, &t);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot set the times of " + path);
}

}  // namespace qvktest
