// LoadLibraryA and GetProcAddress.
//
// What may be here: the one module this layer knows, KERNEL32, whose functions are the layer's
// own exports. No other library is ever loaded.
#include <string.h>
#include <strings.h>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {
char gKernel32;  // its address is the module handle
HMODULE Kernel32() { return &gKernel32; }
}  // namespace

// KERNEL32, in any case, with or without ".dll", answers our module; it is never released.
// Any other name, or none, answers null with ERROR_MOD_NOT_FOUND.
HMODULE LayerLoadLibraryA(LPCSTR name) {
  if (name && (strcasecmp(name, "kernel32") == 0 || strcasecmp(name, "kernel32.dll") == 0))
    return Kernel32();
  SetError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The exported function of that name in our module; null with ERROR_PROC_NOT_FOUND for a name
// it lacks (names match exactly, as Windows matches them) or an ordinal, ERROR_MOD_NOT_FOUND
// for a module that is not ours.
FARPROC LayerGetProcAddress(HMODULE module, LPCSTR name) {
  if (module != Kernel32()) {
    SetError(module ? ERROR_MOD_NOT_FOUND : ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* fn = reinterpret_cast<uintptr_t>(name) > 0xFFFF ? ExportedFunction(name) : nullptr;
  if (!fn) {
    SetError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(fn);
}

}  // namespace qvk::layer
