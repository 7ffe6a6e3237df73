// The stream's operations, one table for the stream's model test and the stream fuzz target:
// each row names an operation, its share of the steps and the MegafileQVK members it calls.
// Each program carries out an operation in its own step (the model test applies it to the
// stream and to its model and compares; the fuzz target draws its arguments from the input),
// chosen by a switch over StreamOperation::step with no default, so that a row without a step
// does not build. A member the class registers and no row calls fails a test.
//
// The number forms are one list too, kNumberForms: the number steps of both programs draw a
// form from it, and the stream suite's tables of byte forms and of system calls are made from
// it or checked against it, so that a form added to the list without its case in each fails a
// test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/host.h"

namespace qvkstream {

// The stream's number forms: each width's reader and writer.
struct NumberForm {
  const char* read;
  const char* write;
  int width;      // bytes in the file
  bool isSigned;  // the reader answers the bytes as a signed number, else as they are
};
inline constexpr NumberForm kNumberForms[] = {
    {"ReadByte", "WriteByte", 1, false},
    {"ReadShort", "WriteShort", 2, true},
    {"ReadLong", "WriteLong", 4, true},
};

enum class Step {
  ReadNumber,  // a reader of kNumberForms
  Read,
  ReadBlock,
  ReadPString,
  WriteNumber,  // a writer of kNumberForms
  Write,
  WritePString,
  WriteBlock,
  SetPosition,
  FarPosition,  // a far position, looked at and left again before anything is written
  SetLength,
  Look,  // Position, Length and EOF
  SetLittleEndian,
  Settings,  // NoCache, Flush, Allocate and CanWrite
  Close,
  Elsewhere,  // a read at a fresh position, or another open of the file
};

enum class Forms { None, Readers, Writers };  // the members of kNumberForms a row calls

struct StreamOperation {
  Step step;
  std::string_view name;
  int weight;                 // its share of the steps drawn
  std::string_view members;   // the MegafileQVK members it calls, separated by spaces
  Forms forms = Forms::None;  // and those of the number forms
};

// The rows, in the order of Step.
std::span<const StreamOperation> StreamOperations();
// The sum of the weights; a draw in [0, it) picks one row, each by its weight.
int64_t TotalWeight();
const StreamOperation& OperationAt(int64_t draw);
// The members `type` registers that no row calls, and the names rows give that it does not
// register, each "name" and separated by spaces; empty when the two agree.
std::string UnlistedMembers(const host::ClassInfo& type);
std::string UnregisteredMembers(const host::ClassInfo& type);

}  // namespace qvkstream
