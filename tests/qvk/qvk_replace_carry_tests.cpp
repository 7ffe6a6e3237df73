// End-to-end tests of qvk, natively: a file that copy --force replaces keeps, under the copy,
// everything a user can carry over (mode, POSIX ACL, extended attributes, its group where the
// user may give it, its owner as root), or the replace is refused with the reason and the file
// is left as it was. Each case runs as the test's user (root in CI) and, when that is root, as
// nobody through setpriv, on files of its own and of others.
//
// Sections: extended attributes and ACLs; running qvk as nobody; what is carried; what is
// refused.
#include "tests/qvk/run_qvk.h"

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#endif

namespace {

using namespace qvkrun;

#if !defined(_WIN32)
// ---- Extended attributes and ACLs -----------------------------------------------------------
using Attributes = std::map<std::string, std::string>;  // name: value

Attributes AttributesOf(const std::string& path) {
  Attributes out;
  char names[4096];
  const ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t size = ::getxattr(path.c_str(), names + at, value, sizeof value);
    if (size >= 0) out[names + at] = std::string(value, size_t(size));
  }
  return out;
}

void SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << path << " " << name << ": " << std::strerror(errno);
}

// A POSIX ACL as the kernel stores it in system.posix_acl_access: version 2, then each entry's
// tag, permissions and id, little-endian, in the order of their tags.
struct AclEntry {
  uint16_t tag;  // 1 user::, 2 user:id, 4 group::, 8 group:id, 16 mask, 32 other
  uint16_t perm;
  uint32_t id = 0xFFFFFFFFu;
};
std::string Acl(std::initializer_list<AclEntry> entries) {
  std::string out;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// Whether the file system of `dir` keeps user.* attributes and POSIX ACLs: only where it does
// can a case show that a replace keeps them.
bool KeepsAttributesAndAcls(const std::string& dir) {
  const std::string probe = qvktest::join(dir, "probe");
  qvktest::writeFile(probe, "x");
  const std::string acl = Acl({{1, 6}, {4, 4}, {32, 4}});
  const bool kept =
      ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0 &&
      ::setxattr(probe.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  ::unlink(probe.c_str());
  return kept;
}

// A security.capability value (revision 2) that grants CAP_NET_BIND_SERVICE: only a user with
// CAP_SETFCAP may set one.
std::string Capability() {
  std::string v(20, '\0');
  v[3] = 0x02;  // VFS_CAP_REVISION_2
  v[5] = 0x04;  // permitted bit 10
  return v;
}

// ---- Running qvk as nobody ------------------------------------------------------------------
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr gid_t kDaemon = 1;  // a group nobody is made a member of for the run

// A run of qvk as nobody (with daemon among its groups), in a private runtime folder of its
// own so that the layer's lock files stay out of the machine's folders.
struct AsNobody {
  TempDir runtime;
  Options options;
  AsNobody() {
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(runtime.path().c_str(), kNobody, kNogroup), 0);
    }
    options.setpriv = {"--reuid=65534", "--regid=65534", "--groups=1"};
    options.env = {{"XDG_RUNTIME_DIR", runtime.path()}, {"TMPDIR", runtime.path()}};
  }
};

// A folder that nobody may write in, made by the test: the fixture of a run as nobody.
void OpenToAll(const TempDir& d) { ASSERT_EQ(::chmod(d.path().c_str(), 0777), 0); }

std::pair<uid_t, gid_t> OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid};
}

size_t EntryCount(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}
#endif

// ---- What is carried ------------------------------------------------------------------------
// The ACL (an entry that keeps daemon out), user.* attributes and the mode survive the
// replace, and the copy takes no ACL the target did not have (the folder's default ACL gives
// a new file one); as root, trusted.* and security.capability too, and the owner and group.
TEST(QvkReplaceCarries, TheAclAndExtendedAttributesOfTheReplacedFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "Wine's ReplaceFileW keeps no Unix ACL or extended attribute of a file on its "
                  "drives (it renames the copy over it); Windows keeps the security descriptor "
                  "and the named streams";
#else
  const bool root = ::geteuid() == 0;
  const std::string keepDaemonOut =
      Acl({{1, 6}, {2, 0, 1}, {4, 6}, {16, 6}, {32, 0}});  // u::rw u:daemon:- g::rw m::rw o::-
  const std::string folderDefault = Acl({{1, 7}, {2, 7, 1}, {4, 5}, {16, 7}, {32, 5}});
  for (const bool nobody : {false, true}) {
    if (nobody && !root) continue;  // only root can run qvk as nobody
    SCOPED_TRACE(nobody ? "as nobody" : "as the test's user");
    TempDir d;
    if (!KeepsAttributesAndAcls(d.path()))
      GTEST_SKIP() << "the file system of " << d.path() << " keeps no user.* attributes or ACLs";
    AsNobody as;
    const Options o = nobody ? as.options : Options{};
    if (nobody) OpenToAll(d);
    qvktest::writeFile(d / "src", "new contents");
    qvktest::writeFile(d / "dst", "old");
    if (root) {  // the owner before the attributes: a change of owner drops a capability
      ASSERT_EQ(::chown((d / "dst").c_str(), kNobody, kDaemon), 0);
    }
    SetAttribute(d / "dst", "system.posix_acl_access", keepDaemonOut);
    SetAttribute(d / "dst", "user.comment", "kept");
    SetAttribute(d / "dst", "user.empty", "");
    if (root && !nobody) {
      SetAttribute(d / "dst", "trusted.qvk", "root's");
      SetAttribute(d / "dst", "security.capability", Capability());
    }
    qvktest::writeFile(d / "plain", "old");  // no ACL, in a folder whose default gives one
    ASSERT_EQ(::chmod((d / "plain").c_str(), 0640), 0);
    if (nobody) {
      ASSERT_EQ(::chown((d / "plain").c_str(), kNobody, kNogroup), 0);
    }
    SetAttribute(d.path(), "system.posix_acl_default", folderDefault);
    const Attributes dst = AttributesOf(d / "dst"), plain = AttributesOf(d / "plain");
    const std::pair<uid_t, gid_t> owner = OwnerOf(d / "dst");
    const unsigned dstMode = ModeOf(d / "dst");

    for (const std::string& target : {d / "dst", d / "plain"}) {
      SCOPED_TRACE(target);
      const Outcome r = QvkWith({"copy", "--force", d / "src", target}, o);
      ASSERT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(qvktest::readFile(target), "new contents");
      EXPECT_EQ(AttributesOf(target), target == d / "dst" ? dst : plain);
    }
    EXPECT_EQ(ModeOf(d / "dst"), dstMode);
    EXPECT_EQ(ModeOf(d / "plain"), 0640u);
    EXPECT_EQ(OwnerOf(d / "dst"), owner);
    EXPECT_EQ(EntryCount(d.path()), 3u);
  }
#endif
}

// The group and the set-group-ID bit, for a member of the group who is not root; the owner,
// group and mode of another's file, as root.
TEST(QvkReplaceCarries, TheGroupWhereTheUserMayGiveIt) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows keeps no Unix owner or group";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of another owner";
  struct Case {
    bool nobody;
    uid_t uid;
    gid_t gid;
    unsigned mode;
  };
  const Case cases[] = {
      {true, kNobody, kDaemon, 02664},
      {true, kNobody, kDaemon, 0460},
      {false, kNobody, kDaemon, 06750},
      {false, 2, 3, 01664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<unsigned>{c.nobody, c.uid, c.gid, c.mode}));
    TempDir d;
    AsNobody as;
    OpenToAll(d);
    qvktest::writeFile(d / "src", "new contents");
    ASSERT_EQ(::chmod((d / "src").c_str(), 0644), 0);
    qvktest::writeFile(d / "dst", "old");
    ASSERT_EQ(::chown((d / "dst").c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod((d / "dst").c_str(), c.mode), 0);
    const Outcome r =
        QvkWith({"copy", "--force", d / "src", d / "dst"}, c.nobody ? as.options : Options{});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(qvktest::readFile(d / "dst"), "new contents");
    EXPECT_EQ(OwnerOf(d / "dst"), (std::pair<uid_t, gid_t>{c.uid, c.gid}));
    EXPECT_EQ(ModeOf(d / "dst"), c.mode);
    EXPECT_EQ(EntryCount(d.path()), 2u);
  }
#endif
}

// ---- What is refused ------------------------------------------------------------------------
// What nobody cannot give the copy: another's ownership, a group it is not in, an attribute
// only a privileged user may set. The replace is refused before anything is copied, saying
// why, and the file is left as it was, as cp -p would not keep them either (cp writes into the
// file in place and keeps them, losing the all-or-nothing replace).
TEST(QvkReplaceRefuses, WhatTheUserCannotCarry) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows keeps no Unix owner, group or extended attribute";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of another owner";
  struct Case {
    uid_t uid;
    gid_t gid;
    bool capability;
    std::string reason;
  };
  const Case cases[] = {
      {0, kDaemon, false,
       "it belongs to user 0 (root), and only root can give the copy another's ownership"},
      {kNobody, 0, false,
       "its group is 0 (root), which only a member of it (or root) can give the copy"},
      {kNobody, kNogroup, true,
       "its extended attribute security.capability cannot be given to the copy: Operation not "
       "permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir d;
    if (c.capability && !KeepsAttributesAndAcls(d.path()))
      GTEST_SKIP() << "the file system of " << d.path() << " keeps no extended attributes";
    AsNobody as;
    OpenToAll(d);
    qvktest::writeFile(d / "src", "new contents");
    qvktest::writeFile(d / "dst", "old");
    ASSERT_EQ(::chown((d / "dst").c_str(), c.uid, c.gid),
              0);  // a change of owner drops a capability
    ASSERT_EQ(::chmod((d / "dst").c_str(), 0666), 0);
    if (c.capability) SetAttribute(d / "dst", "security.capability", Capability());
    const Attributes before = AttributesOf(d / "dst");
    const Outcome r = QvkWith({"copy", "--force", d / "src", d / "dst"}, as.options);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvk: cannot copy to '" + (d / "dst") + "': " + c.reason +
                         "; nothing was replaced\n");
    EXPECT_EQ(qvktest::readFile(d / "dst"), "old");
    EXPECT_EQ(OwnerOf(d / "dst"), (std::pair<uid_t, gid_t>{c.uid, c.gid}));
    EXPECT_EQ(AttributesOf(d / "dst"), before);
    EXPECT_EQ(EntryCount(d.path()), 2u);
  }
#endif
}

}  // namespace
