// The import slots, and the exported Windows functions that dispatch through them.
//
// What may be here: the table of slots (one row a function of the list: its name, the current
// function and the exported dispatcher), QvkImportSlot, and the dispatchers. Each
// dispatcher is one line that calls the current function of its slot, so a test that puts a
// wrapper in a slot sees every call the plug-in makes, as it would by patching the import
// address table of the DLL on Windows. The functions themselves live in their own files.
//
// Sections: the table; the dispatchers; lookups by name.
#include <string.h>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

// ---- The table ------------------------------------------------------------------------------
enum SlotIndex {
#define QVK_WIN32_CALL(name, ...) k##name,
#define QVK_LAYER_CALL(name, ...) k##name,
#include "platform/win32_calls.def"
  kSlotCount
};

struct Slot {
  const char* name;  // as in the list
  void* current;     // what the dispatcher calls, at first the layer's own; QvkImportSlot
                     // gives its address
  void* exported;    // the dispatcher, which GetProcAddress answers
};

// ---- No exception leaves the layer ---------------------------------------------------------
// The plug-in is built without exceptions, and Windows answers a call that runs out of memory
// with its failure and ERROR_NOT_ENOUGH_MEMORY: so does each call of the layer, whatever the
// C++ library throws inside it (std::bad_alloc, mostly). Each slot starts at a guard that calls
// the layer's function and answers so.
#define QVK_WIN32_CALL(name, failure, error, path, result, parameters, arguments) \
  result WINAPI Guarded##name parameters noexcept {                               \
    try {                                                                         \
      return Layer##name arguments;                                               \
    } catch (...) {                                                               \
      SetError(ERROR_NOT_ENOUGH_MEMORY);                                          \
      return failure;                                                             \
    }                                                                             \
  }
#include "platform/win32_calls.def"

#define QVK_SLOT(fn, first)                   \
  {.name = #fn,                               \
   .current = reinterpret_cast<void*>(first), \
   .exported = reinterpret_cast<void*>(&::fn)},
#define QVK_WIN32_CALL(name, ...) QVK_SLOT(name, &Guarded##name)
#define QVK_LAYER_CALL(name, ...) QVK_SLOT(name, &Layer##name)
Slot gSlots[] = {
#include "platform/win32_calls.def"
};
#undef QVK_SLOT
static_assert(sizeof(gSlots) / sizeof(gSlots[0]) == kSlotCount, "one row per slot");

// The current function of slot `index`, with the type of the layer's own.
template <SlotIndex index, class Fn>
Fn Current(Fn) {
  return reinterpret_cast<Fn>(gSlots[index].current);
}

// The slot of the call named `name`, or null.
Slot* SlotNamed(const char* name) {
  for (Slot& slot : gSlots)
    if (strcmp(slot.name, name) == 0) return &slot;
  return nullptr;
}

}  // namespace

}  // namespace qvk::layer

// ---- The dispatchers ------------------------------------------------------------------------
using namespace qvk::layer;

extern "C" {

#define QVK_WIN32_CALL(name, failure, error, path, result, parameters, arguments) \
  result WINAPI name parameters { return Current<k##name>(&Layer##name) arguments; }
#define QVK_LAYER_CALL(name, result, parameters, arguments) \
  result WINAPI name parameters { return Current<k##name>(&Layer##name) arguments; }
#include "platform/win32_calls.def"

// ---- Lookups by name ------------------------------------------------------------------------
void** QvkImportSlot(const char* name) {
  Slot* slot = name ? SlotNamed(name) : nullptr;
  return slot ? &slot->current : nullptr;
}

}  // extern "C"

namespace qvk::layer {

void* ExportedFunction(const char* name) {
  Slot* slot = SlotNamed(name);
  return slot ? slot->exported : nullptr;
}

}  // namespace qvk::layer
