// The host's type table: each type's argument reaches a plug-in function as that function
// declares it, its result is read back as the function answers it, and a direct field of the
// type is read and written in its own width; a 64-bit integer too, which travels as two words
// on i386 and as one on x86-64.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/types.h"

namespace {

using host::Value;
using host::detail::Arg;
using host::detail::hostType;
using host::detail::invoke;

// Handlers as a plug-in declares them: the instance first, then the arguments, cdecl.
int64_t Wide(intptr_t, int32_t small, int64_t wide, double d) {
  return wide * 2 + small + static_cast<int64_t>(d);
}
int64_t Difference(intptr_t, int64_t a, int64_t b) { return a - b; }
int32_t Narrow(intptr_t, int32_t a, int32_t b) { return a - b; }
double Half(intptr_t, double d) { return d / 2; }
intptr_t Not(intptr_t, intptr_t b) { return b ? 0x100 : 0x101; }  // only the low byte counts

// Where the first argument lies: where the stack pointer stood at an i386 call.
intptr_t FirstWordAt(intptr_t first) {
  volatile intptr_t* at = &first;
  return reinterpret_cast<intptr_t>(at);
}

Value Call(void* fn, const char* result, const std::vector<std::pair<const char*, Value>>& args) {
  std::vector<Arg> list{Arg::of(0)};
  for (const auto& [type, value] : args) hostType(type).argument(value, list);
  return hostType(result).answer(invoke(fn, hostType(result).result, list));
}

TEST(HostTypes, ArgumentsReachAndResultsComeBackAsEachTypeDeclares) {
  const int64_t big = (int64_t{1} << 40) + 7;
  Value wide =
      Call(reinterpret_cast<void*>(&Wide), "int64",
           {{"integer", Value(3)}, {"int64", Value::ofInt64(big)}, {"double", Value(10.0)}});
  EXPECT_EQ(wide.kind, Value::Kind::Int64);
  EXPECT_EQ(wide.int64, big * 2 + 3 + 10);
  EXPECT_EQ(Call(reinterpret_cast<void*>(&Difference), "int64",
                 {{"int64", Value::ofInt64(big)}, {"int64", Value::ofInt64(-(int64_t{1} << 33))}})
                .int64,
            big + (int64_t{1} << 33));
  EXPECT_EQ(Call(reinterpret_cast<void*>(&Narrow), "integer",
                 {{"integer", Value(-5)}, {"integer", Value(7)}})
                .integer,
            -12);
  EXPECT_EQ(Call(reinterpret_cast<void*>(&Half), "double", {{"double", Value(3)}}).number, 1.5);
  Value no = Call(reinterpret_cast<void*>(&Not), "boolean", {{"boolean", Value(true)}});
  EXPECT_EQ(no.kind, Value::Kind::Boolean);
  EXPECT_FALSE(no.boolean);
  EXPECT_TRUE(Call(reinterpret_cast<void*>(&Not), "boolean", {{"boolean", Value(false)}}).boolean);
}

// A run of the Windows build with QVK_HOST_STACK_ALIGNMENT=4 makes every call with the stack
// pointer 4, 8 or 12 bytes past a 16-byte boundary, never on one, as some hosts' compilers do.
TEST(HostTypes, ARunMayCallWithTheStackAlignedTo4Only) {
  host::detail::Result r;
  std::vector<Arg> one{Arg::of(0)};
  if (!host::detail::invokeMisaligned(reinterpret_cast<void*>(&FirstWordAt),
                                      host::detail::ResultKind::Word, one, &r))
    GTEST_SKIP() << "this run's calls are aligned as the compiler aligns them";
  std::vector<intptr_t> offsets;
  for (int i = 0; i < 6; ++i) {
    host::detail::invokeMisaligned(reinterpret_cast<void*>(&FirstWordAt),
                                   host::detail::ResultKind::Word, one, &r);
    offsets.push_back(r.word % 16);
  }
  for (intptr_t offset : offsets) EXPECT_TRUE(offset == 4 || offset == 8 || offset == 12) << offset;
  EXPECT_EQ(Call(reinterpret_cast<void*>(&Half), "double", {{"double", Value(3)}}).number, 1.5);
  EXPECT_EQ(Call(reinterpret_cast<void*>(&Narrow), "integer",
                 {{"integer", Value(-5)}, {"integer", Value(7)}})
                .integer,
            -12);
}

TEST(HostTypes, DirectFieldsAreReadAndWrittenInTheirOwnWidth) {
  struct Row {
    const char* type;
    Value value;
    intptr_t width;
  };
  const Row rows[] = {{"boolean", Value(true), 1},
                      {"integer", Value(-2), 4},
                      {"double", Value(0.25), 8},
                      {"int64", Value::ofInt64(-(int64_t{1} << 50)), 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    const auto& t = hostType(row.type);
    ASSERT_EQ(t.fieldWidth, row.width);
    unsigned char field[12];
    std::memset(field, 0xEE, sizeof field);
    t.write(reinterpret_cast<char*>(field) + 1, row.value);
    EXPECT_EQ(field[0], 0xEE);
    EXPECT_EQ(field[1 + row.width], 0xEE);  // nothing past the field's width
    Value back = t.read(reinterpret_cast<char*>(field) + 1);
    EXPECT_EQ(back.kind, row.value.kind);
    EXPECT_EQ(back.asDouble(), row.value.asDouble());
    EXPECT_EQ(back.asInt64(), row.value.asInt64());
  }
  EXPECT_EQ(hostType("string").fieldWidth, 0);  // no property holds a string field
  EXPECT_EQ(hostType("folderitem").fieldWidth, static_cast<intptr_t>(sizeof(void*)));
  EXPECT_EQ(hostType("megafileqvk").fieldWidth, 0);  // any other class: a reference, no field
}

}  // namespace
