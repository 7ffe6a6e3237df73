// End-to-end tests of qvk where the file system denies access: each failure is an error line
// with the system's reason and exit 1, never an empty result. Permissions do not bind root,
// which CI runs as: these tests run again as an unprivileged user (the qvk_unprivileged test,
// with QVK_EXPECT_UNPRIVILEGED set, where they must not be skipped).
#include "tests/qvk/run_qvk.h"

namespace {

using namespace qvkrun;

// Gives every folder and file back its access, so that the fixture can be removed.
struct Restore {
  std::vector<std::string> paths;
  ~Restore() {
    for (const std::string& p : paths) SetMode(p, 0700);
  }
};

// d/locked (no access, holding a file), d/tree/locked (no access) beside d/tree/visible,
// d/read-only (0555) holding a writable file, and d/secret (no access); access is given back
// when it goes.
struct DeniedTree {
  explicit DeniedTree(const TempDir& d)
      : locked(d / "locked"),
        lockedSub(qvktest::join(d / "tree", "locked")),
        readOnly(d / "read-only"),
        secret(d / "secret"),
        writable(qvktest::join(readOnly, "writable")) {
    qvktest::makeDir(locked);
    qvktest::writeFile(qvktest::join(locked, "inside"), "x");
    qvktest::makeDir(lockedSub);
    qvktest::writeFile(qvktest::join(d / "tree", "visible"), "y");
    qvktest::makeDir(readOnly);
    qvktest::writeFile(writable, "may be written, not replaced");
    qvktest::writeFile(secret, "secret");
    restore.paths = {locked, lockedSub, readOnly, secret};
    SetMode(locked, 0);
    SetMode(lockedSub, 0);
    SetMode(readOnly, 0555);
    SetMode(secret, 0);
  }
  const std::string locked, lockedSub, readOnly, secret, writable;
  Restore restore;
};

struct Case {
  std::vector<std::string> args;
  std::string err;
};

// A folder below that cannot be read: the error line names it with the system's reason, the
// rest is shown, and qvk exits 1.
void ExpectShownButTheDeniedFolder(const Case& c) {
  SCOPED_TRACE(::testing::PrintToString(c.args));
  const Outcome r = Qvk(c.args);
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("  visible\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, c.err + "\n");
}

TEST(QvkPermissions, ADeniedReadOrWriteIsTheSystemsReason) {
  TempDir d;
  if (!PermissionsBind(d.path())) {
    if (std::getenv("QVK_EXPECT_UNPRIVILEGED")) FAIL() << "permissions do not bind this run";
    GTEST_SKIP() << "permissions do not bind this user (root): see the unprivileged run";
  }
  const DeniedTree t(d);
  const std::string &locked = t.locked, &lockedSub = t.lockedSub, &readOnly = t.readOnly,
                    &secret = t.secret, &writable = t.writable;
  const std::string denied = Reason("Permission denied", "Access denied");
  const Case cases[] = {
      {{"list", locked}, "qvk: cannot list '" + locked + "': " + denied},
      {{"list", locked, "--json"}, "qvk: cannot list '" + locked + "': " + denied},
      {{"size", locked}, "qvk: cannot measure '" + locked + "': " + denied},
      {{"size", d / "tree"},
       "qvk: cannot measure '" + (d / "tree") + "': a folder in it could not be read: '" +
           lockedSub + "': " + denied},
      {{"copy", qvktest::join(d / "tree", "visible"), qvktest::join(readOnly, "copy")},
       "qvk: cannot copy to '" + qvktest::join(readOnly, "copy") + "': " + denied},
      {{"copy", qvktest::join(d / "tree", "visible"), readOnly},
       "qvk: cannot copy to '" + qvktest::join(readOnly, "visible") + "': " + denied},
      {{"copy", secret, d / "copy"}, "qvk: cannot open '" + secret + "': " + denied},
      // The file may be written, but a replace makes its copy beside it, in a new file of the
      // folder: the folder refuses it, as the line says, and cp would write into the file.
      {{"copy", "--force", qvktest::join(d / "tree", "visible"), writable},
       "qvk: cannot copy to '" + writable + "': its folder refuses a new file (" + denied +
           "), and a replace writes the copy to a new file beside it first (cp would write "
           "into the file itself, in place); nothing was replaced"},
      {{"dump", secret}, "qvk: cannot open '" + secret + "': " + denied},
  };
  for (const Case& c : cases) ExpectFailsWith(c.args, c.err);
  EXPECT_FALSE(qvktest::exists(d / "copy"));
  EXPECT_EQ(qvktest::readFile(writable), "may be written, not replaced");

  const Case partly[] = {
      {{"size", d / "tree", "--each"}, "qvk: cannot measure '" + lockedSub + "': " + denied},
      {{"list", d / "tree", "--tree"}, "qvk: cannot list '" + lockedSub + "': " + denied},
      {{"list", d / "tree", locked}, "qvk: cannot list '" + locked + "': " + denied},
  };
  for (const Case& c : partly) ExpectShownButTheDeniedFolder(c);
}

}  // namespace
