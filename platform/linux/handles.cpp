// The handle table: the values the layer gives out for open files and searches.
//
// What may be here: handing out, finding and taking back handles, and counting them. What a
// handle stands for is the business of files.cpp and find.cpp.
//
// A handle names a slot of one table and the slot's generation: (generation << 20 | index) << 2.
// A slot taken back waits behind 4,096 others before it is used again, each time with the next
// of 256 generations: a value comes back only after a million others. One lock guards the
// table; a call that finds a handle shares the object's ownership for as long as it uses it,
// so an object taken back meanwhile lives on until that call ends.
//
// Sections: slots; the calls.
#include <mutex>
#include <vector>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

// ---- Slots ----------------------------------------------------------------------------------
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kSlots = 1u << kIndexBits;  // slot 0 is never used: no handle is 0
constexpr uint32_t kGenerations = 256;         // so that every value lies below 2^30
constexpr uint32_t kKeepFree = 4096;  // slots taken back that wait before one is used again
constexpr uintptr_t kValueLimit = uintptr_t(kGenerations) << (kIndexBits + 2);

struct Slot {
  uint32_t generation = 0;
  int kind = -1;                  // Kind while open, else -1
  std::shared_ptr<Object> owner;  // while open
  uint32_t nextFree = 0;          // the next slot waiting
};

// All of it under gMutex. The table outlives static destructors.
std::mutex gMutex;
std::vector<Slot>& Slots() {
  static auto* slots = new std::vector<Slot>(1);
  return *slots;
}
uint32_t gFreeHead = 0, gFreeTail = 0, gFreeCount = 0;  // slots taken back, oldest first
size_t gCounts[2] = {};                                 // open handles by Kind

// The open slot of `kind` that a handle value names, or null.
Slot* SlotOf(HANDLE handle, Kind kind) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if ((value & 3) || value >= kValueLimit) return nullptr;
  const uint32_t index = static_cast<uint32_t>(value >> 2) & (kSlots - 1);
  std::vector<Slot>& slots = Slots();
  if (index == 0 || index >= slots.size()) return nullptr;
  Slot& slot = slots[index];
  if (slot.kind != static_cast<int>(kind) || slot.generation != value >> (kIndexBits + 2))
    return nullptr;
  return &slot;
}

}  // namespace

// ---- The calls ------------------------------------------------------------------------------
HANDLE InsertHandle(Kind kind, std::shared_ptr<Object> object) {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<Slot>& slots = Slots();
  uint32_t index;
  if (gFreeCount > 0 && (gFreeCount >= kKeepFree || slots.size() == kSlots)) {
    index = gFreeHead;
    gFreeHead = slots[index].nextFree;
    if (--gFreeCount == 0) gFreeTail = 0;
  } else if (slots.size() < kSlots) {
    index = static_cast<uint32_t>(slots.size());
    slots.emplace_back();  // may throw before anything changed
  } else {
    return nullptr;  // a million open
  }
  Slot& slot = slots[index];
  slot.owner = std::move(object);
  slot.kind = static_cast<int>(kind);
  ++gCounts[static_cast<int>(kind)];
  return reinterpret_cast<HANDLE>(uintptr_t(slot.generation << kIndexBits | index) << 2);
}

HandleUse UseHandle(HANDLE handle, Kind kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  Slot* slot = SlotOf(handle, kind);
  return slot ? HandleUse(slot->owner) : HandleUse();
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle, Kind kind) {
  std::shared_ptr<Object> object;
  std::lock_guard<std::mutex> lock(gMutex);
  Slot* slot = SlotOf(handle, kind);
  if (!slot) return nullptr;
  object = std::move(slot->owner);
  slot->kind = -1;
  slot->generation = (slot->generation + 1) % kGenerations;
  std::vector<Slot>& slots = Slots();
  const uint32_t index = static_cast<uint32_t>(slot - slots.data());
  slot->nextFree = 0;
  if (gFreeCount++ == 0)
    gFreeHead = index;
  else
    slots[gFreeTail].nextFree = index;
  gFreeTail = index;
  --gCounts[static_cast<int>(kind)];
  return object;
}

size_t CountHandles(Kind kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCounts[static_cast<int>(kind)];
}

}  // namespace qvk::layer

extern "C" QvkLayerAccount QvkLayerAccountNow(void) {
  using namespace qvk::layer;
  return QvkLayerAccount{CountHandles(Kind::kFile), CountHandles(Kind::kSearch), CountBlocks()};
}
