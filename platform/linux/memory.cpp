// GlobalAlloc and GlobalFree.
//
// What may be here: fixed blocks of memory and their account. Every live block is known, so
// that GlobalFree can refuse a pointer it did not give and a test can count what is left.
//
// A large block (64 KiB and more) starts on a 64-byte boundary, as a transfer into it costs the
// kernel several times as much at some smaller offsets, and the last four freed (of 16 MiB at
// most each) are kept for the requests that follow: the stream takes a fresh zero-filled
// buffer for every Read, which the C library would answer with a new mapping faulted in page
// by page or with a heap block, depending on what the process allocated before. A kept block
// serves a request of at least half its size, zero-filled by memset. Under AddressSanitizer a
// kept block, and the part of a block beyond what was asked, are poisoned. A block of more
// than 16 MiB is a mapping of its own, whose pages the kernel zero-fills as they are first
// touched, and goes back with its GlobalFree.
//
// Sections: the account; kept blocks; the calls.
#include <sanitizer/asan_interface.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <mutex>
#include <unordered_map>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

// Beyond this no request can be met: 1 TiB, or in a 32-bit process its 2 GiB of user address
// space (the shift is made in 64 bits, as SIZE_T is 32 bits wide there).
constexpr SIZE_T kLargest = SIZE_T(sizeof(SIZE_T) > 4 ? uint64_t(1) << 40 : uint64_t(1) << 31);
constexpr UINT kKnownFlags = GMEM_FIXED | GMEM_ZEROINIT;

// ---- The account ----------------------------------------------------------------------------
std::mutex gMutex;
// Every live block and its capacity when it is a large one: 0 for a block of the C library's
// own size, more than kKeptLargest for a mapping of its own.
std::unordered_map<void*, size_t>& Blocks() {
  static auto* blocks = new std::unordered_map<void*, size_t>;  // outlives static destructors
  return *blocks;
}

// ---- Kept blocks ----------------------------------------------------------------------------
constexpr SIZE_T kLarge = 64 * 1024;
constexpr size_t kKeptLargest = 16 << 20;
constexpr size_t kKept = 4;
constexpr size_t kAlignment = 64;
constexpr size_t kGrain = 4096;  // capacities are whole pages

struct Kept {
  void* block;
  size_t capacity;
};
Kept gKept[kKept];  // oldest first; under gMutex
size_t gKeptCount = 0;

// A kept block of at least `bytes` and at most twice that, taken out of the store; null when
// none fits. Under gMutex.
Kept TakeKept(size_t bytes) {
  size_t best = kKept;
  for (size_t i = 0; i < gKeptCount; ++i)
    if (gKept[i].capacity >= bytes && gKept[i].capacity / 2 <= bytes &&
        (best == kKept || gKept[i].capacity < gKept[best].capacity))
      best = i;
  if (best == kKept) return Kept{nullptr, 0};
  Kept taken = gKept[best];
  for (size_t i = best; i + 1 < gKeptCount; ++i) gKept[i] = gKept[i + 1];
  --gKeptCount;
  return taken;
}

// Keeps a freed large block (of at most kKeptLargest), or answers the one that must go back to
// the C library instead (null when none). Under gMutex.
void* Keep(void* block, size_t capacity) {
  ASAN_POISON_MEMORY_REGION(block, capacity);
  void* evicted = nullptr;
  if (gKeptCount == kKept) {
    evicted = gKept[0].block;
    ASAN_UNPOISON_MEMORY_REGION(evicted, gKept[0].capacity);
    for (size_t i = 1; i < kKept; ++i) gKept[i - 1] = gKept[i];
    --gKeptCount;
  }
  gKept[gKeptCount++] = Kept{block, capacity};
  return evicted;
}

// A large block of at least `bytes`, kept or new, its first `bytes` usable; null when it cannot
// be had.
Kept LargeBlock(size_t bytes) {
  const size_t capacity = (bytes + kGrain - 1) / kGrain * kGrain;
  Kept found;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    found = TakeKept(bytes);
  }
  if (!found.block) found = Kept{aligned_alloc(kAlignment, capacity), capacity};
  if (!found.block) return found;
  ASAN_UNPOISON_MEMORY_REGION(found.block, bytes);
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(found.block) + bytes, found.capacity - bytes);
  return found;
}

}  // namespace

size_t CountBlocks() {
  std::lock_guard<std::mutex> lock(gMutex);
  return Blocks().size();
}

// ---- The calls ------------------------------------------------------------------------------
// A fixed block of `bytes` (zero-filled with GMEM_ZEROINIT; a block of 0 bytes is a valid
// one). Null with ERROR_NOT_ENOUGH_MEMORY when it cannot be had, ERROR_INVALID_PARAMETER for a
// kind of block this layer does not make (moveable, discardable).
HGLOBAL LayerGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~kKnownFlags) {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Kept large{nullptr, 0};
  void* block = nullptr;
  const bool mapped = bytes > kKeptLargest && bytes <= kLargest;
  if (mapped) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) block = nullptr;
    large.capacity = bytes;
  } else if (bytes >= kLarge && bytes <= kLargest) {
    large = LargeBlock(bytes);
    block = large.block;
    if (block && (flags & GMEM_ZEROINIT)) memset(block, 0, bytes);
  } else if (bytes <= kLargest) {
    block = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  }
  if (!block) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  try {
    Blocks().emplace(block, large.capacity);
  } catch (...) {  // no room to record it: given back, as it came
    if (mapped)
      munmap(block, bytes);
    else
      free(block);
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return block;
}

// Null on success (also for null). A pointer this layer did not give, or gave and took back,
// is answered back with ERROR_INVALID_HANDLE.
HGLOBAL LayerGlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  void* release = memory;
  size_t unmap = 0;  // bytes of a mapping of its own
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = Blocks().find(memory);
    if (it == Blocks().end()) {
      SetError(ERROR_INVALID_HANDLE);
      return memory;
    }
    const size_t capacity = it->second;
    Blocks().erase(it);
    if (capacity > kKeptLargest)
      unmap = capacity;
    else if (capacity)
      release = Keep(memory, capacity);
  }
  if (unmap)
    munmap(memory, unmap);
  else
    free(release);
  return nullptr;
}

}  // namespace qvk::layer
