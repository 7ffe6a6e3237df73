// The Windows calls of the plug-in, for both builds.
//
// On Windows this is <windows.h>. Elsewhere it declares, in our own words and with Windows
// semantics, exactly what the plug-in's calls need: the functions of the one list
// (platform/win32_calls.def), the types of their signatures and records, and the constants of
// their arguments and answers. platform/linux/ implements them. Nothing else belongs here: what
// only the layer's tests and the host use is in platform/linux/layer.h.
//
// Sections: calling convention and scalar types; records; constants; functions.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else  // our own Win32 layer

#include <stdint.h>

// ---- Calling convention and scalar types ----------------------------------------------------

#define WINAPI  // one convention on this platform

typedef int BOOL;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef DWORD* LPDWORD;
typedef uintptr_t SIZE_T;
typedef char16_t WCHAR;  // UTF-16 code unit, as on Windows
typedef char CHAR;
typedef unsigned char BYTE;
typedef const char* LPCSTR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HGLOBAL;
typedef void* LPSECURITY_ATTRIBUTES;  // always null here
typedef void* LPOVERLAPPED;           // always null here
typedef intptr_t (*FARPROC)(void);

#ifndef FALSE
#define FALSE 0
#define TRUE 1
#endif

// ---- Records --------------------------------------------------------------------------------

#define MAX_PATH 260

typedef struct _FILETIME {
  DWORD dwLowDateTime;   // 100 ns intervals since 1601-01-01 UTC, low half
  DWORD dwHighDateTime;  // high half
} FILETIME;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];     // the entry's name, NUL-terminated
  CHAR cAlternateFileName[14];  // its 8.3 name, empty when it has none
} WIN32_FIND_DATAA;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

// ---- Constants ------------------------------------------------------------------------------

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define FILE_ATTRIBUTE_COMPRESSED 0x800u
#define FILE_ATTRIBUTE_ENCRYPTED 0x4000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define GMEM_FIXED 0x0u
#define GMEM_ZEROINIT 0x40u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u

// ---- Functions ------------------------------------------------------------------------------
// One per row of the list, each reached through its import slot (see platform/linux/layer.h).

#ifdef __cplusplus
extern "C" {
#endif

#define QVK_WIN32_CALL(name, failure, error, path, result, parameters, arguments) \
  result WINAPI name parameters;
#include "platform/win32_calls.def"

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
