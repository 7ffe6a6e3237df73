// Natively only: the layer's import slots and its account (platform/linux/layer.h).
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

// ---- Native only: the import slots and the account ------------------------------------------

BOOL WINAPI FailingRead(HANDLE, LPVOID, DWORD, LPDWORD received, LPOVERLAPPED) {
  if (received) *received = 0;
  SetLastError(ERROR_READ_FAULT);
  return FALSE;
}

// Every function has a slot that starts at the layer's own; what a slot holds is what the
// exported function calls, until it is put back.
TEST_F(SystemTest, ImportSlotsDispatch) {
  for (const char* name : kCallNames) {
    void** slot = QvkImportSlot(name);
    ASSERT_NE(slot, nullptr) << name;
    EXPECT_NE(*slot, nullptr) << name;
  }
  EXPECT_EQ(QvkImportSlot("NoSuchFunction"), nullptr);
  EXPECT_EQ(QvkImportSlot("createfilew"), nullptr);

  Write("r.txt", "abc");
  File f = Open(Path("r.txt"), GENERIC_READ, 0, OPEN_EXISTING);
  void** slot = QvkImportSlot(host::nameOf(host::Call::ReadFile));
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
}  // namespace
}  // namespace qvk::conformance
