// The table of the host's types (host/types.h): each row's marshalling, then the table.
#include "host/types.h"

#include <cstring>

#include "host/host_internal.h"

namespace host::detail {
namespace {

// ---- Arguments ----------------------------------------------------------------------------
// The Boolean's byte, in a word whose other bits hold junk, as the host's callers leave them.
uint8_t booleanByte(const Value& v) {
  if (v.kind == Value::Kind::Boolean) return v.booleanByte;
  return v.asBoolean() ? 1 : 0;
}
void booleanArgument(const Value& v, std::vector<Arg>& list) {
  Host::Impl* impl = currentImpl();
  auto junk = static_cast<uintptr_t>(impl ? impl->nextBooleanJunk() : 0);
  if constexpr (sizeof(uintptr_t) == 8) junk |= static_cast<uintptr_t>(junk) << 16 << 16;
  list.push_back(Arg::of(static_cast<intptr_t>(junk | booleanByte(v))));
}
void integerArgument(const Value& v, std::vector<Arg>& list) {
  list.push_back(Arg::of(v.asInteger()));
}
void doubleArgument(const Value& v, std::vector<Arg>& list) {
  list.push_back(Arg::ofDouble(v.asDouble()));
}
// A 64-bit integer is one word on x86-64; on i386 cdecl two, the low half first.
void int64Argument(const Value& v, std::vector<Arg>& list) {
  const auto bits = static_cast<uint64_t>(v.asInt64());
  if constexpr (sizeof(intptr_t) == 8) {
    list.push_back(Arg::of(static_cast<intptr_t>(bits)));
  } else {
    list.push_back(Arg::of(static_cast<intptr_t>(static_cast<uint32_t>(bits))));
    list.push_back(Arg::of(static_cast<intptr_t>(static_cast<uint32_t>(bits >> 32))));
  }
}
void stringArgument(const Value& v, std::vector<Arg>& list) {
  list.push_back(Arg::of(reinterpret_cast<intptr_t>(v.string.get())));
}
void objectArgument(const Value& v, std::vector<Arg>& list) {
  list.push_back(Arg::of(reinterpret_cast<intptr_t>(v.object ? v.object.get() : v.lentObject)));
}

// ---- Results ------------------------------------------------------------------------------
Value booleanAnswer(const Result& r) { return Value((r.word & 0xFF) != 0); }
Value integerAnswer(const Result& r) { return Value(static_cast<int>(r.word)); }
Value doubleAnswer(const Result& r) { return Value(r.number); }
Value int64Answer(const Result& r) { return Value::ofInt64(r.wide); }

// ---- Direct fields ------------------------------------------------------------------------
template <class T>
T load(const char* field) {
  T v;
  std::memcpy(&v, field, sizeof v);
  return v;
}
template <class T>
void store(char* field, T v) {
  std::memcpy(field, &v, sizeof v);
}

Value booleanRead(const char* field) { return Value(load<uint8_t>(field) != 0); }
Value integerRead(const char* field) { return Value(static_cast<int>(load<int32_t>(field))); }
Value doubleRead(const char* field) { return Value(load<double>(field)); }
Value int64Read(const char* field) { return Value::ofInt64(load<int64_t>(field)); }
void booleanWrite(char* field, const Value& v) { store<uint8_t>(field, booleanByte(v)); }
void integerWrite(char* field, const Value& v) { store<int32_t>(field, v.asInteger()); }
void doubleWrite(char* field, const Value& v) { store<double>(field, v.asDouble()); }
void int64Write(char* field, const Value& v) { store<int64_t>(field, v.asInt64()); }

// ---- The table ----------------------------------------------------------------------------
constexpr intptr_t kPointer = static_cast<intptr_t>(sizeof(void*));

constexpr HostType kTypes[] = {
    {"boolean", ResultKind::Boolean, Reference::None, 1, booleanArgument, booleanAnswer,
     booleanRead, booleanWrite},
    {"integer", ResultKind::Integer, Reference::None, 4, integerArgument, integerAnswer,
     integerRead, integerWrite},
    {"int64", ResultKind::Int64, Reference::None, 8, int64Argument, int64Answer, int64Read,
     int64Write},
    {"double", ResultKind::Double, Reference::None, 8, doubleArgument, doubleAnswer, doubleRead,
     doubleWrite},
    {"string", ResultKind::Word, Reference::String, 0, stringArgument, nullptr, nullptr, nullptr},
    {"folderitem", ResultKind::Word, Reference::Object, kPointer, objectArgument, nullptr, nullptr,
     nullptr},
};
constexpr HostType kClass = {
    "", ResultKind::Word, Reference::Object, 0, objectArgument, nullptr, nullptr, nullptr};

}  // namespace

const HostType& hostType(std::string_view lowName) {
  for (const HostType& t : kTypes)
    if (t.name == lowName) return t;
  return kClass;
}

}  // namespace host::detail
