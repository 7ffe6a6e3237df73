// Natively every call is made as the compiler aligns it: the 4-byte stack of some 32-bit
// Windows hosts is a run of the Windows build (host/stack_windows.cpp).
#include "host/invoke.h"

namespace host::detail {

bool invokeMisaligned(void*, ResultKind, const std::vector<Arg>&, Result*) { return false; }

}  // namespace host::detail
