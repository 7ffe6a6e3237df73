// GetLastError, SetLastError, GetTickCount, GlobalAlloc, GlobalFree, LoadLibraryA and
// GetProcAddress; natively also the import slots and the layer's account.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

using SystemTest = PlatformTest;

// Every function of the one list by name, the layer's own among them.
const char* const kNames[] = {
#define QVK_WIN32_CALL(name, ...) #name,
#define QVK_LAYER_CALL(name, ...) #name,
#include "platform/win32_calls.def"
};

// The last error belongs to the thread that set it. The two threads take turns through
// atomics alone, so that no other call in between touches either's last error.
TEST_F(SystemTest, LastErrorIsPerThread) {
  std::atomic<int> turn{0};
  DWORD seen = 0, kept = 0;
  std::thread other([&] {
    while (turn.load() != 1) {
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    turn.store(2);
    while (turn.load() != 3) {
    }
    kept = GetLastError();
  });
  SetLastError(ERROR_ACCESS_DENIED);
  turn.store(1);
  while (turn.load() != 2) {
  }
  seen = GetLastError();
  SetLastError(ERROR_INVALID_HANDLE);
  turn.store(3);
  other.join();
  EXPECT_EQ(seen, ERROR_ACCESS_DENIED);
  EXPECT_EQ(kept, ERROR_SHARING_VIOLATION);
}

// Milliseconds, and as 32 bits that wrap: the difference of two readings is the time between.
TEST_F(SystemTest, TickCountCountsMilliseconds) {
  DWORD start = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  DWORD elapsed = GetTickCount() - start;  // unsigned: right across a wrap too
  EXPECT_GE(elapsed, 100u);
  EXPECT_LT(elapsed, 5000u);
}

// GMEM_ZEROINIT gives zeros, also for a block whose memory was used before (large ones of
// several sizes, each freed and asked for again); a block that cannot be had is null with
// ERROR_NOT_ENOUGH_MEMORY; GlobalFree answers null.
TEST_F(SystemTest, GlobalAllocZeroFills) {
  for (size_t size :
       {size_t(100), size_t(64 * 1024), size_t(1 << 20), size_t(700 * 1024), size_t(20 << 20)}) {
    for (int round = 0; round < 3; ++round) {
      auto* block = static_cast<unsigned char*>(GlobalAlloc(GMEM_ZEROINIT, size));
      ASSERT_NE(block, nullptr);
      bool zero = true;
      for (size_t i = 0; i < size; ++i) zero &= block[i] == 0;
      EXPECT_TRUE(zero) << size << " bytes, round " << round;
#ifndef _WIN32
      if (size >= 64 * 1024) {  // the layer's own promise: reads into it cost the least there
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size << " bytes";
      }
#endif
      std::memset(block, 0xAB, size);
      EXPECT_EQ(GlobalFree(block), nullptr);
#ifndef _WIN32
      if (round == 2) {  // a freed block is refused also while the layer keeps it
        EXPECT_EQ(GlobalFree(block), block);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      }
#endif
    }
  }
  HGLOBAL empty = GlobalAlloc(GPTR, 0);
  EXPECT_NE(empty, nullptr) << "a block of 0 bytes is a block";
  EXPECT_EQ(GlobalFree(empty), nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(GMEM_ZEROINIT, ~SIZE_T{0}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(12345);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 12345u);
}

// More large blocks freed at once than the layer keeps for reuse: each free succeeds, and the
// blocks asked for after them are zero-filled (natively the store of kept blocks stays within
// its bounds, which the sanitizers check).
TEST_F(SystemTest, FreeingMoreLargeBlocksThanAreKept) {
  for (int round = 0; round < 2; ++round) {
    std::vector<unsigned char*> blocks;
    for (size_t i = 0; i < 8; ++i) {
      auto* block = static_cast<unsigned char*>(GlobalAlloc(GMEM_ZEROINIT, (64 << 10) * (i + 1)));
      ASSERT_NE(block, nullptr) << i;
      const size_t size = (64 << 10) * (i + 1);
      bool zero = true;
      for (size_t k = 0; k < size; ++k) zero &= block[k] == 0;
      EXPECT_TRUE(zero) << "block " << i << ", round " << round;
      std::memset(block, 0xCD, size);
      blocks.push_back(block);
    }
    for (unsigned char* block : blocks) EXPECT_EQ(GlobalFree(block), nullptr);
  }
}

// KERNEL32, in any case and with or without ".dll", answers a module; its functions are
// found by their exact names, and CreateFileW is the function this program calls.
TEST_F(SystemTest, Kernel32AndItsFunctions) {
  HMODULE kernel = LoadLibraryA("KERNEL32");
  ASSERT_NE(kernel, nullptr);
  for (const char* name : {"kernel32", "Kernel32.DLL", "kernel32.dll"})
    EXPECT_EQ(LoadLibraryA(name), kernel) << name;
  for (const char* name : kNames) EXPECT_NE(GetProcAddress(kernel, name), nullptr) << name;
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "CreateFileW")),
            reinterpret_cast<void*>(&CreateFileW));

  struct Case {
    const char* module;
    const char* function;
    DWORD error;
  } failures[] = {
      {"no_such_module_qvk", nullptr, ERROR_MOD_NOT_FOUND},
      {"KERNEL32", "NoSuchFunction", ERROR_PROC_NOT_FOUND},
      {"KERNEL32", "createfilew", ERROR_PROC_NOT_FOUND},  // names match exactly
  };
  for (const Case& c : failures) {
    SetLastError(0);
    HMODULE m = LoadLibraryA(c.module);
    if (!c.function) {
      EXPECT_EQ(m, nullptr) << c.module;
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(GetProcAddress(m, c.function), nullptr) << c.function;
    }
    EXPECT_EQ(GetLastError(), c.error) << c.module << " " << (c.function ? c.function : "");
  }
}

// CloseHandle of INVALID_HANDLE_VALUE, the process's own pseudo-handle, succeeds.
TEST_F(SystemTest, CloseHandleOfThePseudoHandle) { EXPECT_TRUE(CloseHandle(INVALID_HANDLE_VALUE)); }

#ifndef _WIN32
// ---- Native only: the import slots and the account ------------------------------------------

BOOL WINAPI FailingRead(HANDLE, LPVOID, DWORD, LPDWORD received, LPOVERLAPPED) {
  if (received) *received = 0;
  SetLastError(ERROR_READ_FAULT);
  return FALSE;
}

// Every function has a slot that starts at the layer's own; what a slot holds is what the
// exported function calls, until it is put back.
TEST_F(SystemTest, ImportSlotsDispatch) {
  for (const char* name : kNames) {
    void** slot = QvkImportSlot(name);
    ASSERT_NE(slot, nullptr) << name;
    EXPECT_NE(*slot, nullptr) << name;
  }
  EXPECT_EQ(QvkImportSlot("NoSuchFunction"), nullptr);
  EXPECT_EQ(QvkImportSlot("createfilew"), nullptr);

  Write("r.txt", "abc");
  File f = Open(Path("r.txt"), GENERIC_READ, 0, OPEN_EXISTING);
  void** slot = QvkImportSlot("ReadFile");
  void* original = *slot;
  *slot = reinterpret_cast<void*>(&FailingRead);
  char buffer[4];
  DWORD n = 9;
  EXPECT_FALSE(ReadFile(f.get(), buffer, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
  *slot = original;
  EXPECT_TRUE(ReadFile(f.get(), buffer, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
}

// The account counts what is open, of each kind, and forgets it when it is closed.
TEST_F(SystemTest, AccountCountsWhatIsOpen) {
  Write("a.txt", "abc");
  QvkLayerAccount start = QvkLayerAccountNow();
  File f = Open(Path("a.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(A("*").c_str(), &found);
  HGLOBAL block = GlobalAlloc(GPTR, 10);
  QvkLayerAccount open = QvkLayerAccountNow();
  EXPECT_EQ(open.openFiles, start.openFiles + 1);
  EXPECT_EQ(open.openSearches, start.openSearches + 1);
  EXPECT_EQ(open.liveBlocks, start.liveBlocks + 1);
  f.reset();
  FindClose(search);
  GlobalFree(block);
  QvkLayerAccount closed = QvkLayerAccountNow();
  EXPECT_EQ(closed.openFiles, start.openFiles);
  EXPECT_EQ(closed.openSearches, start.openSearches);
  EXPECT_EQ(closed.liveBlocks, start.liveBlocks);
}

// The layer makes fixed blocks only: a moveable or discardable one, which Windows answers with a
// handle to lock, is refused with ERROR_INVALID_PARAMETER, whatever else is asked with it.
TEST_F(SystemTest, GlobalAllocRefusesTheKindsItDoesNotMake) {
  constexpr UINT kMoveable = 0x2, kDiscardable = 0x100;  // GMEM_MOVEABLE, GMEM_DISCARDABLE
  for (UINT flags : {kMoveable, kMoveable | GMEM_ZEROINIT, kDiscardable,
                     kMoveable | kDiscardable | GMEM_ZEROINIT}) {
    SetLastError(0);
    EXPECT_EQ(GlobalAlloc(flags, 16), nullptr) << std::hex << flags;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << std::hex << flags;
  }
}

// GlobalFree refuses a pointer the layer did not give, or gave and took back.
TEST_F(SystemTest, GlobalFreeRefusesWhatItDidNotGive) {
  HGLOBAL block = GlobalAlloc(GPTR, 8);
  ASSERT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
#endif

}  // namespace
}  // namespace qvk::conformance
