// What our Win32 layer keeps open, for the native conformance suite.
//
// Native builds only: on Windows the kernel keeps this account and shows it to no one. A test
// reads these counts before and after the code it runs and asserts that nothing it opened
// outlives it. Nothing else belongs here; the Windows calls themselves are in platform/win32.h.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvkLayerAccount {
  size_t openFiles;     // handles from CreateFileW/A not yet closed with CloseHandle
  size_t openSearches;  // handles from FindFirstFileW/A not yet closed with FindClose
  size_t liveBlocks;    // blocks from GlobalAlloc not yet freed with GlobalFree
} QvkLayerAccount;

// The layer's account at this moment, taken under its locks.
__attribute__((visibility("default"))) QvkLayerAccount QvkLayerAccountNow(void);

#ifdef __cplusplus
}
#endif
