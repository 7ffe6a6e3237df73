// Wine's departures from Windows, run as todos (wine.h).
#include "tests/support/wine.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace qvktest {

void todoWine(const char* whatWineDoes, const std::function<void()>& checks) {
  if (!underWine()) {
    checks();
    return;
  }
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    checks();
  }
  int failed = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (r.failed()) ++failed;
    // A skip from the platform inside the checks is still the test's skip.
    if (r.skipped()) GTEST_SKIP() << r.message();
  }
  if (failed == 0) {
    ADD_FAILURE() << "Wine now does this: drop the todo (" << whatWineDoes << ")";
  } else {
    std::printf("[ TODO ] Wine: %s (%d failing)\n", whatWineDoes, failed);
  }
}

}  // namespace qvktest
