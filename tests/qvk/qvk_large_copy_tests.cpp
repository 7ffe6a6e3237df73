// qvk copy past 4 GiB, in a test program of its own: the copy is written in full (4 GiB, since
// the source's holes read as zeros), which takes its time, so it runs beside the other tests.
#include "tests/qvk/run_qvk.h"

namespace {

using namespace qvkrun;

TEST(QvkCopy, CopiesPastFourGiB) {
  TempDir d;
  const uint64_t at = uint64_t(4) << 30;
  qvktest::makeSparseFile(d / "src.bin", at + 5);
  qvktest::writeAt(d / "src.bin", 0, "HEAD");
  qvktest::writeAt(d / "src.bin", at, "TAIL!");
  const Outcome r = Qvk({"copy", "--block", "67108864", d / "src.bin", d / "dst.bin"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(qvktest::fileSize(d / "dst.bin"), at + 5);
  const Outcome head = Qvk({"dump", d / "dst.bin", "--count", "4"});
  EXPECT_EQ(head.out, "0000000000  48 45 41 44                                       |HEAD|\n");
  const Outcome tail = Qvk({"dump", d / "dst.bin", "--offset", std::to_string(at)});
  EXPECT_EQ(tail.out, "0100000000  54 41 49 4c 21                                    |TAIL!|\n");
}

}  // namespace
