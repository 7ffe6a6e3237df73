// The table of the stream's operations against what the plug-in registers: every member of
// MegafileQVK is called by some row, and every member a row names is registered, so that a
// member added to the class and not to the table (and so to neither the model test nor the
// fuzz target) fails here.
#include "tests/reliability/stream_operations.h"
#include "tests/support/support.h"

namespace {

class StreamOperations : public qvktest::HostTest {};

TEST_F(StreamOperations, EveryRegisteredMemberIsInTheTable) {
  const host::ClassInfo* stream = h().findClass("MegafileQVK");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(qvkstream::UnlistedMembers(*stream), "")
      << "members of MegafileQVK that no stream operation calls";
  EXPECT_EQ(qvkstream::UnregisteredMembers(*stream), "")
      << "members the stream operations name that MegafileQVK does not register";
}

}  // namespace
