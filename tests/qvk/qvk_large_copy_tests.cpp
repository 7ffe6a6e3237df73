// qvk copy of a sparse file past 4 GiB, in a test program of its own: the copy reads every
// byte (its holes read as zeros), which takes its time, so it runs beside the other tests.
#include "tests/qvk/run_qvk.h"

namespace {

using namespace qvkrun;

// The demo's file: 5 GiB and 16 bytes, nearly all of it a hole. The copy leaves the same hole:
// only the blocks that hold data take space on disk. Blocks of 64 KiB (NTFS's unit of sparse
// space) read faster here than qvk's default of 1 MiB, whose buffers the system maps afresh
// for every block.
TEST(QvkCopy, KeepsTheHolesOfASparseFilePastFourGiB) {
  TempDir d;
  const uint64_t at = uint64_t(5) << 30, block = 64 * 1024;
  qvktest::makeSparseFile(d / "src.bin", at + 16);
  qvktest::writeAt(d / "src.bin", 0, "HEAD");
  qvktest::writeAt(d / "src.bin", at, "past 4 GiB here!");
  const uint64_t source = AllocatedBytes(d / "src.bin");
  if (source >= at) GTEST_SKIP() << "the file system here makes no sparse files";
  const Outcome r = Qvk({"copy", "--block", std::to_string(block), d / "src.bin", d / "dst.bin"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.rfind("copied 5368709136 bytes (5.0 GiB)", 0), 0u) << r.out;
  EXPECT_EQ(qvktest::fileSize(d / "dst.bin"), at + 16);
  const uint64_t copy = AllocatedBytes(d / "dst.bin");
  std::printf("on disk: source %llu bytes, copy %llu bytes\n", (unsigned long long)source,
              (unsigned long long)copy);
  EXPECT_LE(copy, 2 * block + 64 * 1024) << "the copy takes " << copy << " bytes on disk";
  EXPECT_GE(copy, 2 * 4096u);  // the two blocks that hold data
  const Outcome head = Qvk({"dump", d / "dst.bin", "--count", "4"});
  EXPECT_EQ(head.out, "0000000000  48 45 41 44                                       |HEAD|\n");
  const Outcome tail = Qvk({"dump", d / "dst.bin", "--offset", std::to_string(at - 4)});
  EXPECT_EQ(tail.out,
            "013ffffffc  00 00 00 00 70 61 73 74  20 34 20 47 69 42 20 68  |....past 4 GiB h|\n"
            "014000000c  65 72 65 21                                       |ere!|\n");
}

}  // namespace
