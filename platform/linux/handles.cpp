// The handle table: the values the layer gives out for open files and searches.
//
// What may be here: handing out, finding and taking back handles, and counting them. What a
// handle stands for is the business of files.cpp and find.cpp.
//
// A handle names a slot of one flat table and the slot's generation: (generation << 20 |
// index) << 2, so that finding it is an index and a comparison. The table grows in chunks that
// never move or go away. A slot taken back waits behind 4,096 others before it is used again,
// each time with the next of 256 generations: a value comes back only after a million others.
//
// Every call on a handle finds it, a search's FindNextFile once an entry, so finding takes no
// lock and writes nothing shared: the calling thread marks the object in its own record (its
// mark), then looks again that the slot still holds it. Taking a handle back frees its slot at
// once under the lock and retires the object, which is destroyed once no thread's mark names
// it: at once while no other thread has used a handle; else after a barrier across the
// process's threads (membarrier, so that a finder needs no fence of its own) shows whether a
// call still uses it, and if one does, at a later take-back or hand-out.
//
// Sections: slots; marks; the calls.
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

// ---- Slots ----------------------------------------------------------------------------------
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kSlots = 1u << kIndexBits;  // slot 0 is never used: no handle is 0
constexpr uint32_t kChunkBits = 10;
constexpr uint32_t kChunkSlots = 1u << kChunkBits;
constexpr uint32_t kGenerations = 256;  // so that every value lies below 2^30
constexpr uint32_t kKeepFree = 4096;    // slots taken back that wait before one is used again
constexpr uintptr_t kValueLimit = uintptr_t(kGenerations) << (kIndexBits + 2);

struct Slot {
  std::atomic<uint32_t> state{0};        // generation << 2 | KindBits; generation << 2 when free
  std::atomic<Object*> object{nullptr};  // while open
  std::shared_ptr<Object> owner;         // while open; under gMutex
  uint32_t nextFree = 0;                 // the next slot waiting; under gMutex
};

std::atomic<Slot*> gChunks[kSlots / kChunkSlots];  // made on first use, never freed

std::mutex gMutex;    // hand-outs, take-backs, counts, the marks' list
uint32_t gFresh = 1;  // the first slot never used
uint32_t gFreeHead = 0, gFreeTail = 0, gFreeCount = 0;  // slots taken back, oldest first
size_t gCounts[2] = {};                                 // open handles by Kind

// Objects taken back, perhaps still in use; under gMutex. It outlives static destructors.
std::vector<std::shared_ptr<Object>>& Retired() {
  static auto* retired = new std::vector<std::shared_ptr<Object>>;
  return *retired;
}

uint32_t KindBits(Kind kind) { return static_cast<uint32_t>(kind) + 1; }

Slot& SlotAt(uint32_t index) {  // of a slot handed out before, so its chunk exists
  return gChunks[index >> kChunkBits].load(std::memory_order_relaxed)[index & (kChunkSlots - 1)];
}

// The slot a handle value names, and the state it has while that handle is open; null when the
// value names no slot.
Slot* SlotOf(HANDLE handle, Kind kind, uint32_t* state) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if ((value & 3) || value >= kValueLimit) return nullptr;
  const uint32_t index = static_cast<uint32_t>(value >> 2) & (kSlots - 1);
  Slot* chunk = gChunks[index >> kChunkBits].load(std::memory_order_acquire);
  if (!chunk) return nullptr;
  *state = static_cast<uint32_t>(value >> (kIndexBits + 2)) << 2 | KindBits(kind);
  return &chunk[index & (kChunkSlots - 1)];
}

// ---- Marks ----------------------------------------------------------------------------------
// Each thread that has found a handle has a record in the list; a thread that ends leaves it.
struct Mark {
  std::atomic<const Object*> inUse{nullptr};  // the object of the call in progress
  bool listed = false;
  Mark* next = nullptr;  // under gMutex
};
thread_local Mark tMark;
Mark* gMarks = nullptr;       // under gMutex
bool gBarrierChosen = false;  // under gMutex
// Chosen by the first mark listed: the barrier is membarrier and finders need no fence, or
// there is no membarrier here and every finder fences itself.
std::atomic<bool> gFinderFences{false};
pthread_key_t gMarkKey;

void Unlist(void* mark) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (Mark** m = &gMarks; *m; m = &(*m)->next)
    if (*m == mark) {
      *m = (*m)->next;
      break;
    }
  static_cast<Mark*>(mark)->listed = false;
}

// Lists this thread's mark; the first to come chooses the barrier, before any finder runs.
[[gnu::noinline]] void List(Mark& mark) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gBarrierChosen) {
    gBarrierChosen = true;
    pthread_key_create(&gMarkKey, &Unlist);
    const bool membarrier =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    gFinderFences.store(!membarrier, std::memory_order_relaxed);
  }
  pthread_setspecific(gMarkKey, &mark);
  mark.next = gMarks;
  gMarks = &mark;
  mark.listed = true;
}

bool Marked(const Object* object) {  // under gMutex, after the barrier
  for (Mark* m = gMarks; m; m = m->next)
    if (m->inUse.load(std::memory_order_acquire) == object) return true;
  return false;
}

// Under gMutex: moves into `dead` every retired object that no call uses.
void Reclaim(std::vector<std::shared_ptr<Object>>* dead) {
  std::vector<std::shared_ptr<Object>>& retired = Retired();
  if (retired.empty()) return;
  try {
    dead->reserve(retired.size());
  } catch (const std::bad_alloc&) {
    return;  // no room to move them out now: a later call reclaims them
  }
  const bool others = gMarks && (gMarks != &tMark || gMarks->next);  // so the barrier is chosen
  if (others && !gFinderFences.load(std::memory_order_relaxed))
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  else if (others)
    std::atomic_thread_fence(std::memory_order_seq_cst);
  for (size_t i = 0; i < retired.size();) {
    if (Marked(retired[i].get())) {
      ++i;
      continue;
    }
    dead->push_back(std::move(retired[i]));
    retired[i] = std::move(retired.back());
    retired.pop_back();
  }
}

}  // namespace

// ---- The calls ------------------------------------------------------------------------------
HANDLE InsertHandle(Kind kind, std::shared_ptr<Object> object) {
  std::vector<std::shared_ptr<Object>> dead;  // destroyed once the lock is let go
  std::lock_guard<std::mutex> lock(gMutex);
  Reclaim(&dead);
  // Whatever may run out of memory comes before anything changes, and taking the handle back
  // never needs more: the retired list has room for every handle open.
  Retired().reserve(Retired().size() + gCounts[0] + gCounts[1] + 1);
  uint32_t index;
  if (gFreeCount > 0 && (gFreeCount >= kKeepFree || gFresh == kSlots)) {
    index = gFreeHead;
    gFreeHead = SlotAt(index).nextFree;
    if (--gFreeCount == 0) gFreeTail = 0;
  } else if (gFresh < kSlots) {
    index = gFresh;
    std::atomic<Slot*>& chunk = gChunks[index >> kChunkBits];
    if (!chunk.load(std::memory_order_relaxed))
      chunk.store(new Slot[kChunkSlots], std::memory_order_release);
    ++gFresh;
  } else {
    return nullptr;  // a million open
  }
  Slot& slot = SlotAt(index);
  const uint32_t generation = slot.state.load(std::memory_order_relaxed) >> 2;
  slot.owner = std::move(object);
  slot.object.store(slot.owner.get(), std::memory_order_relaxed);
  slot.state.store(generation << 2 | KindBits(kind), std::memory_order_release);
  ++gCounts[static_cast<int>(kind)];
  return reinterpret_cast<HANDLE>(uintptr_t(generation << kIndexBits | index) << 2);
}

HandleUse UseHandle(HANDLE handle, Kind kind) {
  uint32_t open;
  Slot* slot = SlotOf(handle, kind, &open);
  if (!slot || slot->state.load(std::memory_order_acquire) != open) return HandleUse();
  Object* object = slot->object.load(std::memory_order_relaxed);
  Mark& mark = tMark;
  if (!mark.listed) List(mark);
  mark.inUse.store(object, std::memory_order_relaxed);
  if (gFinderFences.load(std::memory_order_relaxed))
    std::atomic_thread_fence(std::memory_order_seq_cst);
  else
    std::atomic_signal_fence(
        std::memory_order_seq_cst);  // the barrier of a take-back does the rest
  if (slot->state.load(std::memory_order_acquire) != open) {  // taken back meanwhile
    mark.inUse.store(nullptr, std::memory_order_relaxed);
    return HandleUse();
  }
  return HandleUse(object, &mark.inUse);
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle, Kind kind) {
  std::vector<std::shared_ptr<Object>> dead;  // destroyed once the lock is let go
  std::shared_ptr<Object> object;
  std::lock_guard<std::mutex> lock(gMutex);
  uint32_t open;
  Slot* slot = SlotOf(handle, kind, &open);
  if (!slot || slot->state.load(std::memory_order_relaxed) != open) return nullptr;
  slot->state.store(((open >> 2) + 1) % kGenerations << 2, std::memory_order_seq_cst);
  slot->object.store(nullptr, std::memory_order_relaxed);
  object = slot->owner;
  Retired().push_back(std::move(slot->owner));
  const uint32_t index =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> 2) & (kSlots - 1);
  slot->nextFree = 0;
  if (gFreeCount++ == 0)
    gFreeHead = index;
  else
    SlotAt(gFreeTail).nextFree = index;
  gFreeTail = index;
  --gCounts[static_cast<int>(kind)];
  Reclaim(&dead);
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
