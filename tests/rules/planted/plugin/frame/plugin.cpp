// Planted: the frame breaks its rules.
#include "platform/linux/layer.h"  // breach: nothing of the tree but plugin/ and win32.h
#include "plugin/frame/records.h"
#include "plugin/stream/stream.h"  // breach: the frame includes no subsystem's header
#ifdef _WIN32                      // breach: no conditional compilation
#endif
// clang-format off
#  if 0  // breach, with space around the hash
// clang-format on
#elif 1  // breach
#endif
void Register() { SetLastError(0); }  // breach: a Windows function of the layer, directly
