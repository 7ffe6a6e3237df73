// SetFilePointer and GetFileSize: 64-bit positions in two halves, negative targets, and the
// low half of all ones that is a valid answer when the last error is 0.
#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

using PointerTest = PlatformTest;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Moves by a 64-bit distance; answers the new position and the last error after the call.
uint64_t Seek(HANDLE f, int64_t distance, DWORD method, DWORD* error) {
  LONG high = static_cast<LONG>(static_cast<uint64_t>(distance) >> 32);
  SetLastError(12345);
  DWORD low = SetFilePointer(f, static_cast<LONG>(static_cast<DWORD>(distance)), &high, method);
  *error = GetLastError();
  return Join(static_cast<DWORD>(high), low);
}

uint64_t Where(HANDLE f) {
  LONG high = 0;
  DWORD low = SetFilePointer(f, 0, &high, FILE_CURRENT);
  return Join(static_cast<DWORD>(high), low);
}

// Positions past 4 GiB: moves from the start, the pointer and the end, a write there and the
// size it makes, on a sparse file.
TEST_F(PointerTest, PositionsPastFourGiB) {
  File f = Open(Path("big.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(f.ok());
  DWORD error, n;
  const uint64_t at = 5 * kGiB + 3;
  EXPECT_EQ(Seek(f.get(), at, FILE_BEGIN, &error), at);
  EXPECT_EQ(Where(f.get()), at);
  ASSERT_TRUE(WriteFile(f.get(), "xyz", 3, &n, nullptr));
  DWORD high = 77;
  EXPECT_EQ(GetFileSize(f.get(), &high), static_cast<DWORD>(at + 3));
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(Seek(f.get(), -int64_t(4 * kGiB), FILE_CURRENT, &error), at + 3 - 4 * kGiB);
  EXPECT_EQ(Seek(f.get(), -3, FILE_END, &error), at);
  char buffer[3];
  ASSERT_TRUE(ReadFile(f.get(), buffer, 3, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "xyz");
  EXPECT_EQ(Seek(f.get(), 2 * kGiB, FILE_END, &error), at + 3 + 2 * kGiB) << "beyond the end";
  EXPECT_EQ(GetFileSize(f.get(), &high), static_cast<DWORD>(at + 3)) << "moving adds nothing";
}

// Without the high half, the low half is a signed distance.
TEST_F(PointerTest, LowHalfAloneIsSigned) {
  File f = Open(Path("s.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_EQ(SetFilePointer(f.get(), 100, nullptr, FILE_BEGIN), 100u);
  EXPECT_EQ(SetFilePointer(f.get(), -40, nullptr, FILE_CURRENT), 60u);
  EXPECT_EQ(SetFilePointer(f.get(), -10, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
}

// A target before the start is refused with ERROR_NEGATIVE_SEEK, and the pointer and the high
// half stay as they were; a bad method is ERROR_INVALID_PARAMETER.
TEST_F(PointerTest, NegativeTargetsAreRefused) {
  File f = Open(Path("n.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  SetFilePointer(f.get(), 10, nullptr, FILE_BEGIN);
  struct Case {
    int64_t distance;
    DWORD method;
  } cases[] = {{-1, FILE_BEGIN},
               {-11, FILE_CURRENT},
               {-1, FILE_END},
               {INT64_MIN, FILE_BEGIN},
               {-int64_t(5 * kGiB), FILE_CURRENT}};
  for (const Case& c : cases) {
    LONG high = static_cast<LONG>(static_cast<uint64_t>(c.distance) >> 32);
    const LONG highBefore = high;
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(f.get(), static_cast<LONG>(c.distance), &high, c.method),
              INVALID_SET_FILE_POINTER)
        << c.distance;
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK) << c.distance;
    EXPECT_EQ(high, highBefore) << c.distance;
    EXPECT_EQ(Where(f.get()), 10u) << c.distance;
  }
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(f.get(), 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Where(f.get()), 10u);
}

// A low half of all ones is a valid answer: the call answers INVALID_SET_FILE_POINTER (or
// INVALID_FILE_SIZE) and sets the last error to 0.
TEST_F(PointerTest, AllOnesLowHalfIsValid) {
  MakeSparse("ones.bin", 0xFFFFFFFFull);
  File f = Open(Path("ones.bin"), GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_TRUE(f.ok());
  DWORD high = 77;
  SetLastError(12345);
  EXPECT_EQ(GetFileSize(f.get(), &high), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(high, 0u);

  DWORD error;
  EXPECT_EQ(Seek(f.get(), 0, FILE_END, &error), 0xFFFFFFFFull);
  EXPECT_EQ(error, ERROR_SUCCESS);
  EXPECT_EQ(Seek(f.get(), 0x1FFFFFFFFll, FILE_BEGIN, &error), 0x1FFFFFFFFull);
  EXPECT_EQ(error, ERROR_SUCCESS) << "all ones with a high half";
  EXPECT_EQ(Seek(f.get(), 5, FILE_BEGIN, &error), 5u);
  EXPECT_EQ(error, 12345u) << "any other answer leaves the last error";
}

}  // namespace
}  // namespace qvk::conformance
