// The import slots, and the exported Windows functions that dispatch through them.
//
// What may be here: the table of slots (one row a function: its name, the current function
// and the default), QvkImportSlot, the typed accessors and the exported dispatchers. Each
// dispatcher is one line that calls the current function of its slot, so a test that puts a
// wrapper in a slot sees every call the plug-in makes, as it would by patching the import
// address table of the DLL on Windows. The functions themselves live in their own files.
//
// Sections: the table; typed accessors; the dispatchers; lookups by name.
#include <string.h>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

// ---- The table ------------------------------------------------------------------------------
struct Slot {
  const char* name;  // as in win32.h
  void* current;     // what the dispatcher calls; QvkImportSlot gives its address
  void* fallback;    // the layer's own function
};

Slot Row(const char* name, void* fn) { return Slot{name, fn, fn}; }
#define QVK_SLOT(fn) Row(#fn, reinterpret_cast<void*>(&Posix##fn))

enum SlotIndex {
  kCreateFileW,
  kCreateFileA,
  kReadFile,
  kWriteFile,
  kSetFilePointer,
  kGetFileSize,
  kSetEndOfFile,
  kCloseHandle,
  kFindFirstFileW,
  kFindNextFileW,
  kFindFirstFileA,
  kFindNextFileA,
  kFindClose,
  kGetFileAttributesA,
  kGetCompressedFileSizeA,
  kGetLastError,
  kSetLastError,
  kGetTickCount,
  kGlobalAlloc,
  kGlobalFree,
  kLoadLibraryA,
  kGetProcAddress,
  kSlotCount
};

Slot gSlots[] = {
    QVK_SLOT(CreateFileW),             // kCreateFileW
    QVK_SLOT(CreateFileA),             // kCreateFileA
    QVK_SLOT(ReadFile),                // kReadFile
    QVK_SLOT(WriteFile),               // kWriteFile
    QVK_SLOT(SetFilePointer),          // kSetFilePointer
    QVK_SLOT(GetFileSize),             // kGetFileSize
    QVK_SLOT(SetEndOfFile),            // kSetEndOfFile
    QVK_SLOT(CloseHandle),             // kCloseHandle
    QVK_SLOT(FindFirstFileW),          // kFindFirstFileW
    QVK_SLOT(FindNextFileW),           // kFindNextFileW
    QVK_SLOT(FindFirstFileA),          // kFindFirstFileA
    QVK_SLOT(FindNextFileA),           // kFindNextFileA
    QVK_SLOT(FindClose),               // kFindClose
    QVK_SLOT(GetFileAttributesA),      // kGetFileAttributesA
    QVK_SLOT(GetCompressedFileSizeA),  // kGetCompressedFileSizeA
    QVK_SLOT(GetLastError),            // kGetLastError
    QVK_SLOT(SetLastError),            // kSetLastError
    QVK_SLOT(GetTickCount),            // kGetTickCount
    QVK_SLOT(GlobalAlloc),             // kGlobalAlloc
    QVK_SLOT(GlobalFree),              // kGlobalFree
    QVK_SLOT(LoadLibraryA),            // kLoadLibraryA
    QVK_SLOT(GetProcAddress),          // kGetProcAddress
};
static_assert(sizeof(gSlots) / sizeof(gSlots[0]) == kSlotCount, "one row per slot");

#undef QVK_SLOT

// ---- Typed accessors ------------------------------------------------------------------------
// The current function of slot `index`, with the type of the layer's own.
template <SlotIndex index, class Fn>
Fn Current(Fn) {
  return reinterpret_cast<Fn>(gSlots[index].current);
}

}  // namespace

#define osCreateFileW Current<kCreateFileW>(&PosixCreateFileW)
#define osCreateFileA Current<kCreateFileA>(&PosixCreateFileA)
#define osReadFile Current<kReadFile>(&PosixReadFile)
#define osWriteFile Current<kWriteFile>(&PosixWriteFile)
#define osSetFilePointer Current<kSetFilePointer>(&PosixSetFilePointer)
#define osGetFileSize Current<kGetFileSize>(&PosixGetFileSize)
#define osSetEndOfFile Current<kSetEndOfFile>(&PosixSetEndOfFile)
#define osCloseHandle Current<kCloseHandle>(&PosixCloseHandle)
#define osFindFirstFileW Current<kFindFirstFileW>(&PosixFindFirstFileW)
#define osFindNextFileW Current<kFindNextFileW>(&PosixFindNextFileW)
#define osFindFirstFileA Current<kFindFirstFileA>(&PosixFindFirstFileA)
#define osFindNextFileA Current<kFindNextFileA>(&PosixFindNextFileA)
#define osFindClose Current<kFindClose>(&PosixFindClose)
#define osGetFileAttributesA Current<kGetFileAttributesA>(&PosixGetFileAttributesA)
#define osGetCompressedFileSizeA Current<kGetCompressedFileSizeA>(&PosixGetCompressedFileSizeA)
#define osGetLastError Current<kGetLastError>(&PosixGetLastError)
#define osSetLastError Current<kSetLastError>(&PosixSetLastError)
#define osGetTickCount Current<kGetTickCount>(&PosixGetTickCount)
#define osGlobalAlloc Current<kGlobalAlloc>(&PosixGlobalAlloc)
#define osGlobalFree Current<kGlobalFree>(&PosixGlobalFree)
#define osLoadLibraryA Current<kLoadLibraryA>(&PosixLoadLibraryA)
#define osGetProcAddress Current<kGetProcAddress>(&PosixGetProcAddress)

}  // namespace qvk::layer

// ---- The dispatchers ------------------------------------------------------------------------
using namespace qvk::layer;

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  return osCreateFileW(name, access, share, security, disposition, flags, templateFile);
}
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  return osCreateFileA(name, access, share, security, disposition, flags, templateFile);
}
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD received,
                     LPOVERLAPPED overlapped) {
  return osReadFile(file, buffer, count, received, overlapped);
}
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  return osWriteFile(file, buffer, count, written, overlapped);
}
DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceLow, PLONG distanceHigh, DWORD method) {
  return osSetFilePointer(file, distanceLow, distanceHigh, method);
}
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) { return osGetFileSize(file, sizeHigh); }
BOOL WINAPI SetEndOfFile(HANDLE file) { return osSetEndOfFile(file); }
BOOL WINAPI CloseHandle(HANDLE object) { return osCloseHandle(object); }
HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
  return osFindFirstFileW(pattern, found);
}
BOOL WINAPI FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found) {
  return osFindNextFileW(search, found);
}
HANDLE WINAPI FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  return osFindFirstFileA(pattern, found);
}
BOOL WINAPI FindNextFileA(HANDLE search, WIN32_FIND_DATAA* found) {
  return osFindNextFileA(search, found);
}
BOOL WINAPI FindClose(HANDLE search) { return osFindClose(search); }
DWORD WINAPI GetFileAttributesA(LPCSTR name) { return osGetFileAttributesA(name); }
DWORD WINAPI GetCompressedFileSizeA(LPCSTR name, LPDWORD sizeHigh) {
  return osGetCompressedFileSizeA(name, sizeHigh);
}
DWORD WINAPI GetLastError(void) { return osGetLastError(); }
void WINAPI SetLastError(DWORD code) { osSetLastError(code); }
DWORD WINAPI GetTickCount(void) { return osGetTickCount(); }
HGLOBAL WINAPI GlobalAlloc(DWORD flags, SIZE_T bytes) { return osGlobalAlloc(flags, bytes); }
HGLOBAL WINAPI GlobalFree(HGLOBAL memory) { return osGlobalFree(memory); }
HMODULE WINAPI LoadLibraryA(LPCSTR name) { return osLoadLibraryA(name); }
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  return osGetProcAddress(module, name);
}

// ---- Lookups by name ------------------------------------------------------------------------
void** QvkImportSlot(const char* name) {
  if (!name) return nullptr;
  for (Slot& slot : gSlots)
    if (strcmp(slot.name, name) == 0) return &slot.current;
  return nullptr;
}

}  // extern "C"

namespace qvk::layer {

void* ExportedFunction(const char* name) {
  static const struct {
    const char* name;
    void* fn;
  } kExports[] = {
      {"CreateFileW", reinterpret_cast<void*>(&::CreateFileW)},
      {"CreateFileA", reinterpret_cast<void*>(&::CreateFileA)},
      {"ReadFile", reinterpret_cast<void*>(&::ReadFile)},
      {"WriteFile", reinterpret_cast<void*>(&::WriteFile)},
      {"SetFilePointer", reinterpret_cast<void*>(&::SetFilePointer)},
      {"GetFileSize", reinterpret_cast<void*>(&::GetFileSize)},
      {"SetEndOfFile", reinterpret_cast<void*>(&::SetEndOfFile)},
      {"CloseHandle", reinterpret_cast<void*>(&::CloseHandle)},
      {"FindFirstFileW", reinterpret_cast<void*>(&::FindFirstFileW)},
      {"FindNextFileW", reinterpret_cast<void*>(&::FindNextFileW)},
      {"FindFirstFileA", reinterpret_cast<void*>(&::FindFirstFileA)},
      {"FindNextFileA", reinterpret_cast<void*>(&::FindNextFileA)},
      {"FindClose", reinterpret_cast<void*>(&::FindClose)},
      {"GetFileAttributesA", reinterpret_cast<void*>(&::GetFileAttributesA)},
      {"GetCompressedFileSizeA", reinterpret_cast<void*>(&::GetCompressedFileSizeA)},
      {"GetLastError", reinterpret_cast<void*>(&::GetLastError)},
      {"SetLastError", reinterpret_cast<void*>(&::SetLastError)},
      {"GetTickCount", reinterpret_cast<void*>(&::GetTickCount)},
      {"GlobalAlloc", reinterpret_cast<void*>(&::GlobalAlloc)},
      {"GlobalFree", reinterpret_cast<void*>(&::GlobalFree)},
      {"LoadLibraryA", reinterpret_cast<void*>(&::LoadLibraryA)},
      {"GetProcAddress", reinterpret_cast<void*>(&::GetProcAddress)},
  };
  for (const auto& e : kExports)
    if (strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}

}  // namespace qvk::layer
