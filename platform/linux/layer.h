// What our Win32 layer offers beside the plug-in's calls, for the host and the conformance suite.
//
// Native builds only, and nothing here is for the plug-in: the Windows functions the layer also
// implements (SetLastError, the list's QVK_LAYER_CALL rows), the import slots through which
// every function of the layer is reached, and the layer's account of what is open. On Windows
// the first are in <windows.h>, the slots are a module's import address table, and the kernel
// keeps the account and shows it to no one.
//
// Sections: the layer's own functions; import slots; the account; the tests' share-mode record.
#pragma once

#include <stddef.h>

#include "platform/win32.h"

#define QVK_LAYER_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// ---- The layer's own functions --------------------------------------------------------------
#define QVK_LAYER_CALL(name, result, parameters, arguments) \
  QVK_LAYER_API result WINAPI name parameters;
#include "platform/win32_calls.def"

// ---- Import slots ---------------------------------------------------------------------------
// Every function of the layer, of win32.h and above, is reached through one slot, a pointer that
// starts at our implementation. A test replaces a slot to watch or fail that call, as it would
// patch the import address table of a Windows module. Answers null for a name that is not one
// of them.
QVK_LAYER_API void** QvkImportSlot(const char* name);

// ---- The account ----------------------------------------------------------------------------
// A test reads these counts before and after the code it runs and asserts that nothing it
// opened outlives it.
typedef struct QvkLayerAccount {
  size_t openFiles;     // handles from CreateFileW/A not yet closed with CloseHandle
  size_t openSearches;  // handles from FindFirstFileW/A not yet closed with FindClose
  size_t liveBlocks;    // blocks from GlobalAlloc not yet freed with GlobalFree
} QvkLayerAccount;

// The layer's account at this moment, taken under its locks.
QVK_LAYER_API QvkLayerAccount QvkLayerAccountNow(void);

// ---- The tests' share-mode record -----------------------------------------------------------
// For tests alone: from now on this process keeps its share-mode record as "record-<uid>" (its
// effective user's) in `folder`, an existing folder of the test's own, so that the test writes
// nothing outside its own folders;
// null puts it back where the user's identity places it (docs/reference.md). The opens held
// take their bytes there on the next open. The product never calls it, and nothing in the
// environment moves the record.
QVK_LAYER_API void QvkPlaceShareRecord(const char* folder);

#ifdef __cplusplus
}
#endif
