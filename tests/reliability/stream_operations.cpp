#include "tests/reliability/stream_operations.h"

#include <algorithm>
#include <set>

namespace qvkstream {
namespace {

// The members of a row, or of every row.
std::set<std::string, std::less<>> Split(std::string_view list) {
  std::set<std::string, std::less<>> out;
  for (size_t from = 0; from < list.size();) {
    size_t end = std::min(list.find(' ', from), list.size());
    if (end > from) out.emplace(list.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

std::set<std::string, std::less<>> Listed() {
  std::set<std::string, std::less<>> out;
  for (const StreamOperation& row : StreamOperations()) {
    out.merge(Split(row.members));
    for (const NumberForm& form : kNumberForms)
      if (row.forms != Forms::None)
        out.emplace(row.forms == Forms::Readers ? form.read : form.write);
  }
  return out;
}

std::set<std::string, std::less<>> Registered(const host::ClassInfo& type) {
  std::set<std::string, std::less<>> out;
  for (const host::PropertyInfo& p : type.properties) out.insert(p.name);
  for (const host::MethodInfo& m : type.methods) out.insert(m.name);
  return out;
}

std::string Missing(const std::set<std::string, std::less<>>& from,
                    const std::set<std::string, std::less<>>& in) {
  std::string out;
  for (const std::string& name : from)
    if (!in.contains(name)) out += (out.empty() ? "\"" : " \"") + name + "\"";
  return out;
}

constexpr StreamOperation kOperations[] = {
    {Step::ReadNumber, "a number read", 2, "", Forms::Readers},
    {Step::Read, "Read", 1, "Read"},
    {Step::ReadBlock, "ReadBlock", 1, "ReadBlock"},
    {Step::ReadPString, "ReadPString", 1, "ReadPString"},
    {Step::WriteNumber, "a number written", static_cast<int>(std::size(kNumberForms)), "",
     Forms::Writers},  // as often as each form had its own row
    {Step::Write, "Write", 1, "Write"},
    {Step::WritePString, "WritePString", 1, "WritePString"},
    {Step::WriteBlock, "WriteBlock", 1, "WriteBlock"},
    {Step::SetPosition, "Position =", 3, "Position"},
    {Step::FarPosition, "a far Position and back", 1, "Position EOF"},
    {Step::SetLength, "Length =", 2, "Length"},
    {Step::Look, "Position, Length, EOF", 2, "Position Length EOF"},
    {Step::SetLittleEndian, "LittleEndian =", 2, "LittleEndian"},
    {Step::Settings, "NoCache, Flush, Allocate, CanWrite", 1, "NoCache Flush Allocate CanWrite"},
    {Step::Close, "Close", 1, "Close"},
    {Step::Elsewhere, "elsewhere: reopen, or Read at a fresh position", 7, "Position Read"},
};

constexpr bool InStepOrder() {
  for (size_t i = 0; i < std::size(kOperations); ++i)
    if (kOperations[i].step != static_cast<Step>(i)) return false;
  return true;
}
static_assert(InStepOrder(), "the rows are in the order of Step");

}  // namespace

std::span<const StreamOperation> StreamOperations() { return kOperations; }

int64_t TotalWeight() {
  int64_t total = 0;
  for (const StreamOperation& row : kOperations) total += row.weight;
  return total;
}

const StreamOperation& OperationAt(int64_t draw) {
  for (const StreamOperation& row : kOperations) {
    if (draw < row.weight) return row;
    draw -= row.weight;
  }
  return kOperations[std::size(kOperations) - 1];
}

std::string UnlistedMembers(const host::ClassInfo& type) {
  return Missing(Registered(type), Listed());
}

std::string UnregisteredMembers(const host::ClassInfo& type) {
  return Missing(Listed(), Registered(type));
}

}  // namespace qvkstream
