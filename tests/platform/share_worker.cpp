// A process of the share-mode model (share_model_tests.cpp), natively:
//
//   platform_share_worker TABLE-FD STEPS HANDLES SEED FILE...
//
// waits until the table (a file shared by every process of a run, mapped from the inherited
// descriptor TABLE-FD) says go, then takes STEPS random steps: an open of one of the FILEs with
// CreateFileA, a random access and share mode and OPEN_EXISTING, while it holds fewer than
// HANDLES, else a close of one it holds. Every open granted is weighed, under the table's lock,
// against the opens of every process that the table shows as held: one that Windows' rule
// refuses is counted as a wrong grant. A handle leaves the table before it is closed and enters
// it after it is granted, so the table never shows an open that is not held.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "platform/win32.h"
#include "tests/platform/share_table.h"

namespace {

using qvk::conformance::ShareTable;

struct Held {
  HANDLE handle;
  int slot;  // in the table
};

bool Compatible(DWORD access, DWORD share, DWORD otherAccess, DWORD otherShare) {
  if ((access & GENERIC_READ) && !(otherShare & FILE_SHARE_READ)) return false;
  if ((access & GENERIC_WRITE) && !(otherShare & FILE_SHARE_WRITE)) return false;
  if ((otherAccess & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
  if ((otherAccess & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  return true;
}

// Enters a granted open; answers its slot, counting a wrong grant.
int Enter(ShareTable& t, int file, DWORD access, DWORD share) {
  t.Lock();
  int free = -1;
  for (int i = 0; i < ShareTable::kSlots; ++i) {
    auto& s = t.slots[i];
    if (!s.used) {
      if (free < 0) free = i;
      continue;
    }
    if (s.file == file && !Compatible(access, share, s.access, s.share)) ++t.wrong;
  }
  if (free >= 0) t.slots[free] = {1, file, access, share};
  t.Unlock();
  return free;
}

void Leave(ShareTable& t, int slot) {
  if (slot < 0) return;
  t.Lock();
  t.slots[slot].used = 0;
  t.Unlock();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  void* map =
      mmap(nullptr, sizeof(ShareTable), PROT_READ | PROT_WRITE, MAP_SHARED, atoi(argv[1]), 0);
  if (map == MAP_FAILED) return 3;
  ShareTable& t = *static_cast<ShareTable*>(map);
  const long steps = atol(argv[2]);
  const size_t handles = static_cast<size_t>(atol(argv[3]));
  std::mt19937 random(static_cast<unsigned>(atol(argv[4])));
  std::vector<const char*> files(argv + 5, argv + argc);
  static const struct {
    DWORD access, share;
  } kModes[] = {{GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
                {GENERIC_READ, FILE_SHARE_READ},
                {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
                {GENERIC_WRITE, FILE_SHARE_WRITE},
                {GENERIC_READ | GENERIC_WRITE, 0},
                {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
                {GENERIC_READ, 0},
                {GENERIC_WRITE, 0}};
  ++t.ready;
  while (!t.go) usleep(100);
  std::vector<Held> held;
  for (long step = 0; step < steps; ++step) {
    if (held.size() < handles && (held.empty() || random() % 2)) {
      int file = static_cast<int>(random() % files.size());
      const auto& mode = kModes[random() % (sizeof kModes / sizeof kModes[0])];
      HANDLE h =
          CreateFileA(files[file], mode.access, mode.share, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        ++(error == ERROR_SHARING_VIOLATION     ? t.refusedSharing
           : error == ERROR_TOO_MANY_OPEN_FILES ? t.refusedTooMany
           : error == ERROR_ACCESS_DENIED       ? t.refusedDenied
                                                : t.refusedOther);
        t.lastOther = error == ERROR_SHARING_VIOLATION ? t.lastOther.load() : error;
        continue;
      }
      ++t.grants;
      held.push_back({h, Enter(t, file, mode.access, mode.share)});
    } else {
      size_t i = random() % held.size();
      Leave(t, held[i].slot);
      CloseHandle(held[i].handle);
      held.erase(held.begin() + static_cast<long>(i));
    }
  }
  for (const Held& h : held) {
    Leave(t, h.slot);
    CloseHandle(h.handle);
  }
  return 0;
}
