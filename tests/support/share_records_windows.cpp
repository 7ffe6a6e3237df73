// Where a test's processes keep their share-mode record: on Windows the system keeps share
// modes, and there is no record (support.h).
#include "tests/support/support.h"

namespace qvktest {

void placeShareRecords(const std::string&) {}

}  // namespace qvktest
