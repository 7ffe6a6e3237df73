// End-to-end tests of qvk where a folder can be read but not entered (mode r--): its names can
// be listed, nothing in it can be looked at. The walk fails there, and qvk says why with the
// system's reason, as ls and du do. Run again as an unprivileged user with the other
// QvkPermissions tests.
#include "tests/qvk/run_qvk.h"

namespace {

using namespace qvkrun;

TEST(QvkPermissions, AFolderThatCanBeReadButNotEnteredIsTheSystemsReason) {
  TempDir d;
  if (!PermissionsBind(d.path())) {
    if (std::getenv("QVK_EXPECT_UNPRIVILEGED")) FAIL() << "permissions do not bind this run";
    GTEST_SKIP() << "permissions do not bind this user (root): see the unprivileged run";
  }
  const std::string shut = qvktest::join(d / "tree", "shut");
  qvktest::makeDir(shut);
  qvktest::writeFile(qvktest::join(shut, "inside"), "x");
  SetMode(shut, 0444);
  struct Restore {
    std::string path;
    ~Restore() { SetMode(path, 0700); }
  } restore{shut};
  const std::string denied = Reason("Permission denied", "Access denied");
  ExpectFailsWith({"size", d / "tree"}, "qvk: cannot measure '" + (d / "tree") +
                                            "': a folder in it could not be read: '" + shut +
                                            "': " + denied);
}

}  // namespace
