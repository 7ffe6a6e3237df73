// Where a test's processes keep their share-mode record, natively (support.h).
#include <stdlib.h>

#include "tests/support/support.h"

namespace qvktest {

void placeShareRecords(const std::string& folder) {
  host::placeShareRecord(folder);
  setenv("QVK_TEST_SHARE_RECORD", folder.c_str(), 1);
}

}  // namespace qvktest
