// The conformance suite's fixture natively (platform_system.h): the layer's account, the Unix
// side made by unix_fixture.sh, the second process through posix_spawn.
#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/layer.h"
#include "tests/platform/platform_fixture.h"
#include "tests/platform/platform_system.h"

// Each test is bracketed by two readings of the layer's counters, and a last check after the whole
// suite expects them all to be zero. The folders only Unix can make come from a shell script run
// for the test that asks for them; a failed run gives an empty path. The holder process is started
// with this process's environment, so settings such as QVK_TEST_SHARE_RECORD reach it.
extern char** environ;

namespace qvk::conformance {

WString Wide(const fs::path& path) { return path.u16string(); }

void PlatformTest::SetLastWrite(const fs::path& path, int64_t unixSeconds) {
  // The first entry is the access time, left as it is; the second is the last write.
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void PlatformTest::NoteAccount() {
  QvkLayerAccount now = QvkLayerAccountNow();
  account_[0] = now.openFiles;
  account_[1] = now.openSearches;
  account_[2] = now.liveBlocks;
}

void PlatformTest::CheckAccount() const {
  // The counts are compared with those noted at the start, not with zero, so a handle open before
  // the test is not blamed on it.
  QvkLayerAccount after = QvkLayerAccountNow();
  EXPECT_EQ(after.openFiles, account_[0]) << "a file handle outlived the test";
  EXPECT_EQ(after.openSearches, account_[1]) << "a search outlived the test";
  EXPECT_EQ(after.liveBlocks, account_[2]) << "a GlobalAlloc block outlived the test";
}

namespace {

// The script is where the build found it, or where QVK_UNIX_FIXTURE says (a copy, for a run
// as another user).
bool RunFixtureScript(const fs::path& folder, const fs::path& times) {
  const char* script = std::getenv("QVK_UNIX_FIXTURE");
  std::string command =
      std::string("sh '") + (script ? script : QVK_UNIX_FIXTURE) + "' '" + folder.string() + "'";
  if (!times.empty()) command += " '" + times.string() + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

fs::path PlatformTest::UnixFixture() {
  fs::path folder = dir_ / "unix";
  return RunFixtureScript(folder, {}) ? folder : fs::path();
}

fs::path PlatformTest::MakeTimesFixture() {
  struct statfs fsInfo;
  if (statfs("/dev/shm", &fsInfo) != 0 || fsInfo.f_type != 0x01021994) return {};  // tmpfs
  fs::path times = "/dev/shm/" + dir_.filename().string();
  // The folder is registered before the script runs, so TearDown also removes what a failed run
  // left half made.
  extra_.push_back(times);
  if (!RunFixtureScript("-", times)) return {};
  return times;
}

bool Privileged() { return geteuid() == 0; }

fs::path HolderProgram() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "platform_share_holder";
}

intptr_t StartHolder(const std::string& program, const char* const argv[]) {
  pid_t pid;
  // posix_spawn answers an error number rather than -1, and pid is only meaningful when it answers
  // 0.
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) ==
                 0
             ? pid
             : -1;
}

bool MarkCompressed(const fs::path& file) {
  int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << file;
    return false;
  }
  int flags = 0;
  // The present flags are read first and written back with one bit added, so the file's other
  // flags survive. A failed read skips the write.
  bool marked = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_COMPR_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  close(fd);
  return marked;
}

// A weak symbol that nothing defines has a null address, which EndChild tests before calling it.
extern "C" [[gnu::weak]] void __gcov_dump();  // libgcov's, in a coverage build only

void EndChild(int status) {
  if (__gcov_dump) __gcov_dump();
  // _exit skips the exit handlers and static destructors the child copied from its parent.
  _exit(status);
}

void AwaitHolder(intptr_t process) {
  int status;
  waitpid(static_cast<pid_t>(process), &status, 0);
}

}  // namespace qvk::conformance
// At the very end, with every test done: nothing of the layer is left open.
namespace {
class AccountCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    QvkLayerAccount account = QvkLayerAccountNow();
    EXPECT_EQ(account.openFiles, 0u) << "file handles left open by the suite";
    EXPECT_EQ(account.openSearches, 0u) << "searches left open by the suite";
    EXPECT_EQ(account.liveBlocks, 0u) << "GlobalAlloc blocks left by the suite";
  }
};
// Registration happens during static initialization, before main runs the tests; GoogleTest then
// owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const gAccountCheck =
    ::testing::AddGlobalTestEnvironment(new AccountCheck);
}  // namespace
