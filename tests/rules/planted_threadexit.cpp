// A planted object for the thread-exit check's own test (rules_threadexit_self_check):
// compiled, never linked. Its thread-local string has a destructor, which its first use in a
// thread registers; the counter beside it has none.
#include <string>

thread_local std::string tPlantedName;
thread_local unsigned tPlantedCount;

size_t PlantedLength() {
  ++tPlantedCount;
  return tPlantedName.size();
}
