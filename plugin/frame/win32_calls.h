// The one table through which the plug-in makes every Windows call.
//
// No plug-in code calls a function of platform/win32.h by itself: it calls the row of this
// table, `os.ReadFile(...)`. Each row is a plain function of the plug-in's own that makes the
// system call, so the table is filled at compile time. Tests watch and fail these calls one
// level down, in the import slots the rows go through (the module's import address table on
// Windows, the layer's own slots natively).
#pragma once

#include "platform/win32.h"

namespace qvk {

typedef HANDLE(WINAPI* CreateFileWFunction)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                            DWORD, HANDLE);

struct Win32Calls {
  HANDLE (*CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  HANDLE (*CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL (*ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL (*WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  DWORD (*SetFilePointer)(HANDLE, LONG, PLONG, DWORD);
  DWORD (*GetFileSize)(HANDLE, LPDWORD);
  BOOL (*SetEndOfFile)(HANDLE);
  BOOL (*CloseHandle)(HANDLE);
  HANDLE (*FindFirstFileW)(LPCWSTR, WIN32_FIND_DATAW*);
  BOOL (*FindNextFileW)(HANDLE, WIN32_FIND_DATAW*);
  HANDLE (*FindFirstFileA)(LPCSTR, WIN32_FIND_DATAA*);
  BOOL (*FindNextFileA)(HANDLE, WIN32_FIND_DATAA*);
  BOOL (*FindClose)(HANDLE);
  DWORD (*GetFileAttributesA)(LPCSTR);
  DWORD (*GetCompressedFileSizeA)(LPCSTR, LPDWORD);
  DWORD (*GetLastError)();
  DWORD (*GetTickCount)();
  HGLOBAL (*GlobalAlloc)(DWORD, SIZE_T);
  HGLOBAL (*GlobalFree)(HGLOBAL);
  HMODULE (*LoadLibraryA)(LPCSTR);
  FARPROC (*GetProcAddress)(HMODULE, LPCSTR);
};

extern const Win32Calls os;

// A zero-filled buffer from GlobalAlloc, freed with GlobalFree on every way out.
class GlobalBuffer {
 public:
  explicit GlobalBuffer(SIZE_T bytes) : p_(os.GlobalAlloc(GMEM_ZEROINIT, bytes)) {}
  ~GlobalBuffer() {
    if (p_) os.GlobalFree(p_);
  }
  GlobalBuffer(const GlobalBuffer&) = delete;
  GlobalBuffer& operator=(const GlobalBuffer&) = delete;
  template <class T = unsigned char>
  T* get() const { return static_cast<T*>(p_); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  HGLOBAL p_;
};

}  // namespace qvk
