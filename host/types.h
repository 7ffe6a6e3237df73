// The host's types as a declaration names them, one row each: how an argument of the type
// travels, how a result is read, and how a direct field of the type is read and written. Every
// marshalling of host/members.cpp and the registry's check of a property go through a row.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/invoke.h"

namespace host::detail {

// What a result or a field of the type holds beside a number: a reference the host counts.
enum class Reference { None, String, Object };

struct HostType {
  std::string_view name;  // lower case, as the registry keeps declarations; empty: a class
  ResultKind result;
  Reference reference;
  intptr_t fieldWidth;  // the bytes of a direct field; 0 where a type has none
  void (*argument)(const Value& v, std::vector<Arg>& list);  // appends the argument's words
  Value (*answer)(const Result& r);                          // a number's result, as a Value
  Value (*read)(const char* field);                          // a number's direct field
  void (*write)(char* field, const Value& v);
};

// The row of a type named in lower case; a name not in the table is a class, passed and
// answered as an object reference (and with a direct field only as a folderitem).
const HostType& hostType(std::string_view lowName);

}  // namespace host::detail
