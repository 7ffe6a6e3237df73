// The tests' own programs (platform_share_holder, platform_share_worker) keep their share-mode
// record where the test that started them keeps its own (QVK_TEST_SHARE_RECORD, set by the test
// support), natively; a worker started without it keeps it where the user's identity places it.
#include <stdlib.h>

#include "platform/linux/layer.h"

namespace {

[[gnu::constructor]] void PlaceShareRecord() {
  if (const char* folder = getenv("QVK_TEST_SHARE_RECORD")) QvkPlaceShareRecord(folder);
}

}  // namespace
