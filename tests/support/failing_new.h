// An allocation sweep's failing allocator. A program that links tests/support/failing_new.cpp
// has its operator new replaced: while armed on a thread, the nth allocation of the chosen kind
// fails (operator new throws std::bad_alloc, its nothrow forms answer null). A program that
// also replaces malloc asks FailsNow(Failing::kMalloc) in its own replacement.
#pragma once

namespace qvktest {

enum class Failing { kNew, kMalloc };  // which allocator a sweep fails

void ArmFailing(Failing kind, long nth);  // this thread's nth allocation of `kind` from now fails
long DisarmFailing();                     // no more failures; the allocations counted while armed
bool FailsNow(Failing kind);              // counts one allocation of `kind`: true at the nth

}  // namespace qvktest
