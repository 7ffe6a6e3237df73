// The host's Boolean as a handler takes and answers it, and the check, made by the compiler, of
// every handler's C++ signature against the declaration text the host reads.
//
// Sections: the Boolean; the types a declaration names; reading a declaration; the checks the
// table rows make (records.h's macros name them).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvk {

struct HostObject {};                    // an instance of one of the plug-in's classes
struct HostFolderItem : HostObject {};   // a folder item
struct HostMemoryBlock : HostObject {};  // a memory block
struct HostStringRecord;                 // a host string (records.h)
typedef HostObject* REALobject;
typedef HostFolderItem* REALfolderItem;
typedef HostMemoryBlock* REALmemoryBlock;
typedef HostStringRecord* REALstring;

// ---- The Boolean ------------------------------------------------------------------------------
// An argument is one byte in a word whose upper bytes the caller need not clear: the type is
// one byte wide, so the compiler reads that byte alone. A result leaves 0 or 1 in the whole
// result register, which a host may test as a word.
enum class HostBoolean : uint8_t {};
enum class BooleanResult : int32_t { False = 0, True = 1 };

inline bool IsTrue(HostBoolean value) { return static_cast<uint8_t>(value) != 0; }
inline BooleanResult Answer(bool value) {
  return value ? BooleanResult::True : BooleanResult::False;
}

namespace signature {

// ---- The types a declaration names ------------------------------------------------------------
enum class Type : uint8_t {
  None,         // no result
  Boolean,      // "boolean"
  Integer,      // "integer"
  Double,       // "double"
  String,       // "string"
  FolderItem,   // "folderitem"
  MemoryBlock,  // "memoryblock"
  Instance,     // any other name: one of the plug-in's classes
  Unknown,      // a C++ type no declaration names
};

// What a parameter of the C++ type is declared as.
template <class T>
inline constexpr Type kParameter = Type::Unknown;
template <>
inline constexpr Type kParameter<HostBoolean> = Type::Boolean;
template <>
inline constexpr Type kParameter<int32_t> = Type::Integer;
template <>
inline constexpr Type kParameter<double> = Type::Double;
template <>
inline constexpr Type kParameter<REALstring> = Type::String;
template <>
inline constexpr Type kParameter<REALfolderItem> = Type::FolderItem;
template <>
inline constexpr Type kParameter<REALmemoryBlock> = Type::MemoryBlock;
template <>
inline constexpr Type kParameter<REALobject> = Type::Instance;

// What a result of the C++ type is declared as: a Boolean answers BooleanResult.
template <class T>
inline constexpr Type kResult = kParameter<T>;
template <>
inline constexpr Type kResult<HostBoolean> = Type::Unknown;
template <>
inline constexpr Type kResult<BooleanResult> = Type::Boolean;
template <>
inline constexpr Type kResult<void> = Type::None;

// What a direct field of the C++ type is declared as: the host reads and writes a Boolean
// field as one byte, any non-zero byte true.
template <class T>
inline constexpr Type kField = Type::Unknown;
template <>
inline constexpr Type kField<uint8_t> = Type::Boolean;
template <>
inline constexpr Type kField<int32_t> = Type::Integer;
template <>
inline constexpr Type kField<double> = Type::Double;
template <>
inline constexpr Type kField<REALfolderItem> = Type::FolderItem;

// ---- Reading a declaration --------------------------------------------------------------------
// "Name", "Name as type", "Name(p as type, ...)" or "Name(p as type, ...) as type"; names and
// types in any case, spaces around the punctuation free.
constexpr int kMaxParameters = 8;

struct Declaration {
  bool valid = false;
  Type parameters[kMaxParameters] = {};
  int count = 0;
  Type result = Type::None;
};

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Reader {
  const char* at;
  constexpr void skipSpaces() {
    while (*at == ' ') ++at;
  }
  constexpr bool take(char c) {  // the character, after any spaces
    skipSpaces();
    if (*at != c) return false;
    ++at;
    return true;
  }
  constexpr int word(const char** start) {  // the length of the word there, after any spaces
    skipSpaces();
    *start = at;
    while (IsWordCharacter(*at)) ++at;
    return static_cast<int>(at - *start);
  }
  constexpr bool keyword(const char* expected) {  // the word, in any case
    const char* start = nullptr;
    int length = word(&start);
    for (int i = 0; i < length; ++i)
      if (expected[i] == 0 || Lower(start[i]) != expected[i]) return false;
    return length > 0 && expected[length] == 0;
  }
};

constexpr bool SameWord(const char* text, int length, const char* lowName) {
  for (int i = 0; i < length; ++i)
    if (lowName[i] == 0 || Lower(text[i]) != lowName[i]) return false;
  return lowName[length] == 0;
}

constexpr Type TypeNamed(const char* text, int length) {
  if (SameWord(text, length, "boolean")) return Type::Boolean;
  if (SameWord(text, length, "integer")) return Type::Integer;
  if (SameWord(text, length, "double")) return Type::Double;
  if (SameWord(text, length, "string")) return Type::String;
  if (SameWord(text, length, "folderitem")) return Type::FolderItem;
  if (SameWord(text, length, "memoryblock")) return Type::MemoryBlock;
  return Type::Instance;
}

// "as type" at the reader: the type, or Unknown when the text is not of that form.
constexpr Type ReadAsType(Reader& r) {
  if (!r.keyword("as")) return Type::Unknown;
  const char* start = nullptr;
  int length = r.word(&start);
  return length > 0 ? TypeNamed(start, length) : Type::Unknown;
}

constexpr bool ReadParameters(Reader& r, Declaration& d) {
  if (!r.take('(')) return true;  // none
  do {
    const char* name = nullptr;
    if (r.word(&name) == 0 || d.count == kMaxParameters) return false;
    Type type = ReadAsType(r);
    if (type == Type::Unknown) return false;
    d.parameters[d.count++] = type;
  } while (r.take(','));
  return r.take(')');
}

constexpr Declaration Parse(const char* text) {
  Declaration d;
  Reader r{text};
  const char* name = nullptr;
  if (r.word(&name) == 0 || !ReadParameters(r, d)) return d;
  r.skipSpaces();
  if (*r.at != 0) {
    d.result = ReadAsType(r);
    r.skipSpaces();
    if (d.result == Type::Unknown || *r.at != 0) return d;
  }
  d.valid = true;
  return d;
}

// ---- The checks the table rows make -----------------------------------------------------------
// A declaration's text as a template argument.
template <size_t N>
struct Text {
  char text[N];
  consteval Text(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <class T>
constexpr bool kIsReference = kParameter<T> == Type::Instance || kParameter<T> == Type::FolderItem;

// A method: the instance (or the folder item of an extension method) first, then the declared
// parameters in order, and the declared result.
template <class R, class Self, class... A>
constexpr bool MethodMatches(R (*)(Self, A...), const char* text) {
  Declaration d = Parse(text);
  if (!d.valid || !kIsReference<Self> || d.count != static_cast<int>(sizeof...(A))) return false;
  const Type given[] = {kParameter<A>..., Type::None};
  for (int i = 0; i < d.count; ++i)
    if (given[i] != d.parameters[i]) return false;
  return kResult<R> == d.result;
}

// A getter answers the property's type; a setter takes it. Both take the record's param.
template <class R>
constexpr bool GetterMatches(R (*)(REALobject, intptr_t), const char* type) {
  return kResult<R> == Parse(type).result && kResult<R> != Type::None;
}
template <class V>
constexpr bool SetterMatches(void (*)(REALobject, intptr_t, V), const char* type) {
  return kParameter<V> == Parse(type).result && kParameter<V> != Type::None;
}

template <auto Fn, Text Declared>
struct Method {
  static_assert(MethodMatches(Fn, Declared.text),
                "the handler's C++ signature disagrees with its declaration");
  static constexpr auto function = Fn;
};

// A property's type read as a declaration's result: "x as Boolean".
template <size_t N>
struct AsType {
  char text[N + 5];
  consteval AsType(const char (&s)[N]) : text{'x', ' ', 'a', 's', ' '} {
    for (size_t i = 0; i < N; ++i) text[5 + i] = s[i];
  }
};

template <auto Fn, Text Named>
struct Getter {
  static_assert(GetterMatches(Fn, AsType(Named.text).text),
                "the getter's C++ signature disagrees with its property's type");
  static constexpr auto function = Fn;
};

template <auto Fn, Text Named>
struct Setter {
  static_assert(SetterMatches(Fn, AsType(Named.text).text),
                "the setter's C++ signature disagrees with its property's type");
  static constexpr auto function = Fn;
};

template <class F, Text Named, size_t Offset>
struct Field {
  static_assert(kField<F> == Parse(AsType(Named.text).text).result,
                "the field's C++ type disagrees with its property's type");
  static constexpr intptr_t offset = static_cast<intptr_t>(Offset);
};

}  // namespace signature
}  // namespace qvk
