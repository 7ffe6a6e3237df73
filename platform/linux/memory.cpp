// GlobalAlloc and GlobalFree.
//
// What may be here: fixed blocks of memory and their account. Every live block is known, so
// that GlobalFree can refuse a pointer it did not give and a test can count what is left.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_set>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

// Beyond this no request can be met: 1 TiB, or in a 32-bit process its 2 GiB of user address
// space (the shift is made in 64 bits, as SIZE_T is 32 bits wide there).
constexpr SIZE_T kLargest = SIZE_T(sizeof(SIZE_T) > 4 ? uint64_t(1) << 40 : uint64_t(1) << 31);
constexpr UINT kKnownFlags = GMEM_FIXED | GMEM_ZEROINIT;

std::mutex gMutex;
std::unordered_set<void*>& Blocks() {
  static auto* blocks = new std::unordered_set<void*>;  // outlives static destructors
  return *blocks;
}

}  // namespace

size_t CountBlocks() {
  std::lock_guard<std::mutex> lock(gMutex);
  return Blocks().size();
}

// A fixed block of `bytes` (zero-filled with GMEM_ZEROINIT; a block of 0 bytes is a valid
// one). Null with ERROR_NOT_ENOUGH_MEMORY when it cannot be had, ERROR_INVALID_PARAMETER for a
// kind of block this layer does not make (moveable, discardable).
HGLOBAL PosixGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~kKnownFlags) {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* block = nullptr;
  if (bytes <= kLargest)
    block = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (!block) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  Blocks().insert(block);
  return block;
}

// Null on success (also for null). A pointer this layer did not give, or gave and took back,
// is answered back with ERROR_INVALID_HANDLE.
HGLOBAL PosixGlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!Blocks().erase(memory)) {
      SetError(ERROR_INVALID_HANDLE);
      return memory;
    }
  }
  free(memory);
  return nullptr;
}

}  // namespace qvk::layer
