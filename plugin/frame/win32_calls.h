// The one table through which the plug-in makes every Windows call.
//
// No plug-in code calls a function of platform/win32.h by itself: it calls the row of this
// table, `os.ReadFile(...)`. The rows are those of the one list, platform/win32_calls.def. Each
// is a plain function of the plug-in's own that makes the system call, so the table is filled
// at compile time. Tests watch and fail these calls one level down, in the import slots the
// rows go through (the module's import address table on Windows, the layer's own slots
// natively).
#pragma once

#include "platform/win32.h"
#include "plugin/frame/host_entries.h"  // Owned

namespace qvk {

// One row per call of platform/win32_calls.def, in its order.
struct Win32Calls {
#define QVK_WIN32_CALL(name, failure, error, path, result, parameters, arguments) \
  result(*name) parameters;
#include "platform/win32_calls.def"
};

extern const Win32Calls os;

// The system's function of a row, which is called as Windows calls (WINAPI) where the row is
// the plug-in's own function: the type of a function found by name.
template <class Row>
struct SystemFunction;
template <class Result, class... Parameters>
struct SystemFunction<Result (*)(Parameters...)> {
  typedef Result(WINAPI* Type)(Parameters...);
};

// CreateFileW, which the frame finds by name where the host gives UTF-16 paths.
typedef SystemFunction<decltype(os.CreateFileW)>::Type CreateFileWFunction;

inline void FreeGlobalBuffer(HGLOBAL memory) { os.GlobalFree(memory); }

// A zero-filled buffer from GlobalAlloc, freed with GlobalFree on every way out.
class GlobalBuffer : public Owned<HGLOBAL, FreeGlobalBuffer> {
 public:
  explicit GlobalBuffer(SIZE_T bytes) : Owned(os.GlobalAlloc(GMEM_ZEROINIT, bytes)) {}
  template <class T = unsigned char>
  T* get() const {
    return static_cast<T*>(Owned::get());
  }
};

}  // namespace qvk
