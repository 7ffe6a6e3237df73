// The entry point of every test program.
#include <gtest/gtest.h>

#include "tests/support/support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qvktest::TempDir records;  // the test's own folder for the share-mode record of its processes
  qvktest::placeShareRecords(records.path());
  return RUN_ALL_TESTS();
}
