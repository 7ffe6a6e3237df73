// Where a test's processes keep their share-mode record, natively (support.h).
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/support/support.h"

namespace qvktest {

void placeShareRecords(const std::string& folder) {
  chmod(folder.c_str(), 01777);  // each user a record of its own: the processes run as another
  host::placeShareRecord(folder);
  setenv("QVK_TEST_SHARE_RECORD", folder.c_str(), 1);
}

}  // namespace qvktest
