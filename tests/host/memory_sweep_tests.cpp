// The stand-in host when memory runs out: this program's operator new fails at its nth call
// while a host loads the plug-in, runs host code through each of its parts and is destroyed,
// for n = 1, 2, ... until a run makes fewer calls. Each run either ends or fails with
// std::bad_alloc in the test's own code, never through the plug-in (built without exceptions)
// and never by a crash or std::terminate; and whatever the plug-in opened of the platform is
// closed again once the host is gone.
#include <filesystem>
#include <new>

#include "tests/support/failing_new.h"
#include "tests/support/support.h"
#ifndef _WIN32
#include "platform/linux/layer.h"
#endif

namespace {

using host::ObjectRef;
using host::Value;

// Host code through the walk, the file list, the stream and the file facts.
void Scenario(const std::string& tree, const std::string& file) {
  host::Host h{host::HostOptions{}};
  ObjectRef folder = h.folderItem(tree);
  ObjectRef size = h.newInstance("DirectorySizeQVK");
  h.call(size, "Update", {Value(folder), Value(true), Value(0)});
  ObjectRef list = h.newInstance("FileListQVK", {Value(folder)});
  h.get(list, "Count");
  ObjectRef stream =
      h.call(h.folderItem(file), "CreateMegafileQVK", {h.newString(""), h.newString("")}).object;
  if (stream) {
    h.call(stream, "WriteLong", {Value(7)});
    h.call(stream, "Close");
  }
}

TEST(HostMemorySweep, TheHostFailsCleanlyWhenMemoryRunsOut) {
  qvktest::TempDir t;
  qvktest::makeDir(qvktest::join(t.path(), "tree/sub"));
  qvktest::writeFile(qvktest::join(t.path(), "tree/a.txt"), "aa");
  qvktest::writeFile(qvktest::join(t.path(), "tree/sub/b.txt"), "b");
  const std::string tree = qvktest::join(t.path(), "tree");
  const std::string file = qvktest::join(t.path(), "stream.bin");
  Scenario(tree, file);  // a clean run first
  long runs = 0;
  for (long n = 1; n < 1000000; ++n) {
    bool failed = false;
    qvktest::ArmFailing(qvktest::Failing::kNew, n);
    try {
      Scenario(tree, file);
    } catch (const std::exception&) {  // out of memory, or what host code meets after it
      failed = true;
    } catch (...) {
      qvktest::DisarmFailing();
      ADD_FAILURE() << "another exception, failing new number " << n;
    }
    long calls = qvktest::DisarmFailing();
#ifndef _WIN32
    QvkLayerAccount account = QvkLayerAccountNow();
    EXPECT_EQ(account.openFiles, 0u) << "failing new number " << n;
    EXPECT_EQ(account.openSearches, 0u) << "failing new number " << n;
    EXPECT_EQ(account.liveBlocks, 0u) << "failing new number " << n;
#endif
    if (HasFailure()) break;
    ++runs;
    if (calls < n) {
      EXPECT_FALSE(failed);
      break;
    }
  }
  EXPECT_GT(runs, 100);
  std::cout << "[ sweep    ] " << runs << " runs, operator new failing at each call in turn\n";
}

}  // namespace
