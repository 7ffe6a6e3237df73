// GetLastError, SetLastError, GetTickCount, GlobalAlloc, GlobalFree, LoadLibraryA and
// GetProcAddress; natively also the import slots and the layer's account.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/platform_calls.h"
#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

using SystemTest = PlatformTest;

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
      // The layer's own promise: reads into it cost the least there.
      if (!qvktest::onWindows() && size >= 64 * 1024) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size << " bytes";
      }
      std::memset(block, 0xAB, size);
      EXPECT_EQ(GlobalFree(block), nullptr);
      if (!qvktest::onWindows() && round == 2) {  // the layer refuses a block it still keeps
        EXPECT_EQ(GlobalFree(block), block);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      }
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
  for (const char* name : kCallNames) EXPECT_NE(GetProcAddress(kernel, name), nullptr) << name;
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, host::nameOf(host::Call::CreateFileW))),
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

}  // namespace
}  // namespace qvk::conformance
