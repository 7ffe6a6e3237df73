// The rows of the Windows call table, each a plain function that makes one system call.
#include "plugin/frame/win32_calls.h"

namespace qvk {

const Win32Calls os = {
    [](LPCWSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) {
      return ::CreateFileW(n, a, s, sa, d, f, t);
    },
    [](LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) {
      return ::CreateFileA(n, a, s, sa, d, f, t);
    },
    [](HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPOVERLAPPED o) {
      return ::ReadFile(h, b, n, got, o);
    },
    [](HANDLE h, LPCVOID b, DWORD n, LPDWORD put, LPOVERLAPPED o) {
      return ::WriteFile(h, b, n, put, o);
    },
    [](HANDLE h, LONG low, PLONG high, DWORD method) {
      return ::SetFilePointer(h, low, high, method);
    },
    [](HANDLE h, LPDWORD high) { return ::GetFileSize(h, high); },
    [](HANDLE h) { return ::SetEndOfFile(h); },
    [](HANDLE h) { return ::CloseHandle(h); },
    [](LPCWSTR p, WIN32_FIND_DATAW* d) { return ::FindFirstFileW(p, d); },
    [](HANDLE h, WIN32_FIND_DATAW* d) { return ::FindNextFileW(h, d); },
    [](LPCSTR p, WIN32_FIND_DATAA* d) { return ::FindFirstFileA(p, d); },
    [](HANDLE h, WIN32_FIND_DATAA* d) { return ::FindNextFileA(h, d); },
    [](HANDLE h) { return ::FindClose(h); },
    [](LPCSTR p) { return ::GetFileAttributesA(p); },
    [](LPCSTR p, LPDWORD high) { return ::GetCompressedFileSizeA(p, high); },
    []() { return ::GetLastError(); },
    []() { return ::GetTickCount(); },
    [](DWORD flags, SIZE_T bytes) { return ::GlobalAlloc(flags, bytes); },
    [](HGLOBAL p) { return ::GlobalFree(p); },
    [](LPCSTR name) { return ::LoadLibraryA(name); },
    [](HMODULE m, LPCSTR name) { return ::GetProcAddress(m, name); },
};

}  // namespace qvk
