// The handle table: the values the layer gives out for open files and searches.
//
// What may be here: handing out, finding and taking back handles, and counting them. What a
// handle stands for is the business of files.cpp and find.cpp.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {

struct Entry {
  Kind kind;
  std::shared_ptr<Object> object;  // kept alive by any call still using it after a close
};

constexpr uintptr_t kStep = 4;           // handles are multiples of 4, as Windows gives them
constexpr uintptr_t kLast = 0x3FFFFFFC;  // wrap before the values that could look negative

std::mutex gMutex;
std::unordered_map<uintptr_t, Entry>& Table() {
  static auto* table = new std::unordered_map<uintptr_t, Entry>;  // outlives static destructors
  return *table;
}
uintptr_t gNext = kStep;

// Every call on a handle looks it up, a search's FindNextFile once an entry: each thread keeps
// its last lookup, good while no handle has been taken back since (gRemovals unchanged), so
// that a run of calls on one handle takes neither the lock nor the table.
std::atomic<uint64_t> gRemovals{0};  // RemoveHandle calls so far
struct LastLookup {
  uintptr_t value = 0;
  Kind kind = Kind::kFile;
  uint64_t removals = ~uint64_t(0);  // gRemovals when it was made
  std::weak_ptr<Object> object;      // does not keep a closed object alive
};
thread_local LastLookup tLast;

}  // namespace

HANDLE InsertHandle(Kind kind, std::shared_ptr<Object> object) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto& table = Table();
  if (table.size() >= kLast / kStep - 1) return nullptr;
  while (table.count(gNext)) gNext = gNext >= kLast ? kStep : gNext + kStep;
  uintptr_t value = gNext;
  gNext = gNext >= kLast ? kStep : gNext + kStep;
  table.emplace(value, Entry{kind, std::move(object)});
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> FindHandle(HANDLE handle, Kind kind) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  LastLookup& last = tLast;
  if (last.value == value && last.kind == kind &&
      last.removals == gRemovals.load(std::memory_order_acquire))
    if (std::shared_ptr<Object> object = last.object.lock()) return object;
  std::shared_ptr<Object> object;
  uint64_t removals;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = Table().find(value);
    if (it == Table().end() || it->second.kind != kind) return nullptr;
    object = it->second.object;
    removals = gRemovals.load(std::memory_order_relaxed);
  }
  last.value = value;
  last.kind = kind;
  last.removals = removals;
  last.object = object;
  return object;
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle, Kind kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
  if (it == Table().end() || it->second.kind != kind) return nullptr;
  gRemovals.fetch_add(1, std::memory_order_release);
  std::shared_ptr<Object> object = std::move(it->second.object);
  Table().erase(it);
  return object;
}

size_t CountHandles(Kind kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  size_t n = 0;
  for (const auto& [value, entry] : Table()) n += entry.kind == kind;
  return n;
}

}  // namespace qvk::layer

extern "C" QvkLayerAccount QvkLayerAccountNow(void) {
  using namespace qvk::layer;
  return QvkLayerAccount{CountHandles(Kind::kFile), CountHandles(Kind::kSearch), CountBlocks()};
}
