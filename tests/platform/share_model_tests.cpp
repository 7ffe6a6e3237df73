// Share modes among processes against Windows' rule, natively: several processes, each with
// several handles, open and close the same files at random, and every grant is weighed against
// the opens all of them hold (share_worker.cpp); under contention, in different environments,
// as a user whose record's place another user took first, with a vandal replacing the record,
// and at the descriptor limit. Two exclusive opens at the same instant: exactly one granted.
// An open makes and removes nothing on disk.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "tests/platform/platform_fixture.h"
#include "tests/platform/share_table.h"

namespace qvk::conformance {
namespace {

using ShareModelTest = PlatformTest;

constexpr uid_t kNobody = 65534;
constexpr uid_t kAnotherUser = 1;  // daemon: the one who took the name first

// What stands at the name of the record's place before the run, made by another user.
enum class Premade { kNothing, kFolder, kOpenFolder, kLink, kFile };

struct Row {
  const char* what;
  int workers, handles, files;
  long steps;
  bool asNobody = false;  // in a mount namespace of its own, with a /tmp of its own (else as
                          // root, a home of its own: PrivateHome)
  Premade premade = Premade::kNothing;
  bool environments = false;  // each process with its own TMPDIR, XDG_RUNTIME_DIR, HOME
  int descriptorLimit = 0;    // RLIMIT_NOFILE of each process, 0: as it is
  bool vandal = false;        // the record replaced by a link or a folder meanwhile
  bool granted = true;        // whether any open is granted at all
};

fs::path WorkerProgram() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "platform_share_worker";
}

// The shared table, in `file`, mapped; its descriptor is inherited by the workers.
struct Table {
  int fd = -1;
  ShareTable* t = nullptr;
  explicit Table(const fs::path& file) {
    fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ftruncate(fd, sizeof(ShareTable)) != 0) return;
    void* map = mmap(nullptr, sizeof(ShareTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) t = static_cast<ShareTable*>(map);
  }
  ~Table() {
    if (t) munmap(t, sizeof(ShareTable));
    if (fd >= 0) close(fd);
  }
};

// Starts one worker; in the child, `prepare` runs before the program does.
pid_t StartWorker(const Table& table, const Row& row, int index,
                  const std::vector<std::string>& files, const fs::path& scratch) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  alarm(300);
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("TMPDIR");
  if (row.environments) {
    fs::path mine = scratch / ("env-" + std::to_string(index));
    std::error_code ec;
    fs::create_directories(mine / "run", ec);
    setenv("TMPDIR", mine.c_str(), 1);
    if (index % 2) setenv("XDG_RUNTIME_DIR", (mine / "run").c_str(), 1);
    setenv("HOME", mine.c_str(), 1);
  }
  if (row.descriptorLimit) {
    struct rlimit limit = {rlim_t(row.descriptorLimit), rlim_t(row.descriptorLimit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (row.asNobody && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                       setresuid(kNobody, kNobody, kNobody) != 0))
    _exit(4);
  std::string program = WorkerProgram().string(), fd = std::to_string(table.fd);
  std::string steps = std::to_string(row.steps), handles = std::to_string(row.handles);
  std::string seed = std::to_string(1000 + index);
  std::vector<char*> argv = {program.data(), fd.data(), steps.data(), handles.data(), seed.data()};
  for (const std::string& f : files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(5);
}

// Replaces the record in the place `folder` (never leaving its name free) until `stop`: by a
// link renamed over it, or by a folder exchanged with it.
void Vandalize(const fs::path& folder, const std::atomic<bool>& stop) {
  const fs::path record = folder / "record", aside = folder / ".aside";
  const fs::path target = folder / ".target";  // what the link names: a file of the folder's own
  std::error_code ec;
  fs::create_directory(aside, ec);
  std::ofstream{target};
  for (int round = 0; !stop; ++round) {
    if (round % 2) {
      syscall(SYS_renameat2, AT_FDCWD, aside.c_str(), AT_FDCWD, record.c_str(), RENAME_EXCHANGE);
    } else if (fs::is_regular_file(record, ec)) {
      fs::create_symlink(target, folder / ".link", ec);
      fs::rename(folder / ".link", record, ec);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The folder the user's identity places the record in: the home the user database gives, where
// only the user may write it, else /tmp/qvk-share-modes-<uid>.
fs::path DefaultRecordFolder() {
  struct passwd* entry = getpwuid(geteuid());
  struct stat st;
  if (entry && entry->pw_dir && stat(entry->pw_dir, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == geteuid() && !(st.st_mode & 022))
    return entry->pw_dir;
  return "/tmp/qvk-share-modes-" + std::to_string(geteuid());
}

// The folder this test's record is in: the test's own (the test support places it there).
fs::path RecordFolder() {
  const char* placed = getenv("QVK_TEST_SHARE_RECORD");
  return placed ? fs::path(placed) : DefaultRecordFolder();
}

// The run's workers keep their record where the user's identity places it, in a mount namespace
// of their own where that folder is a fresh tmpfs, so that the run tests the real place and
// writes nothing of the machine's; false when that cannot be had here (the workers then keep it
// in the test's own folder). `scratch` must stay in sight.
bool PrivateHome(const fs::path& scratch) {
  const fs::path home = DefaultRecordFolder();
  std::error_code ec;
  const fs::path within = fs::relative(fs::weakly_canonical(scratch, ec), home, ec);
  if (ec || within.empty() || *within.begin() != "..") return false;  // it would hide the run
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", home.c_str(), "tmpfs", 0, "mode=0700") != 0)
    return false;
  unsetenv("QVK_TEST_SHARE_RECORD");
  return true;
}

// Makes the namespace's own /tmp and what another user put there first; false when it cannot.
// Binds the entry of the old /tmp (held by `oldTmp`) in which `path` lies at its place in the
// fresh one, so that what the run needs there stays where it was: the programs, where the
// checkout is in /tmp, and the scratch folder. Nothing for a path outside /tmp.
bool KeepFromTheOldTmp(int oldTmp, const fs::path& path) {
  const fs::path inside = path.lexically_relative("/tmp");
  if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".") return true;
  const std::string top = inside.begin()->string(), target = "/tmp/" + top;
  int fd = openat(oldTmp, top.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
            (mkdir(target.c_str(), 0700) == 0 || errno == EEXIST) &&
            mount(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.c_str(), nullptr,
                  MS_BIND | MS_REC, nullptr) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool PrivateTmp(Premade premade, const fs::path& scratch) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  int oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);  // of this namespace: bindable
  if (oldTmp < 0 || mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return false;
  std::error_code ec;
  bool kept = KeepFromTheOldTmp(oldTmp, fs::weakly_canonical(WorkerProgram(), ec)) &&
              KeepFromTheOldTmp(oldTmp, fs::weakly_canonical(scratch, ec));
  close(oldTmp);
  if (!kept) return false;
  std::string place = "/tmp/qvk-share-modes-" + std::to_string(kNobody);
  switch (premade) {
    case Premade::kNothing:
      break;
    case Premade::kFolder:
      mkdir(place.c_str(), 0700);
      break;
    case Premade::kOpenFolder:
      mkdir(place.c_str(), 0777);
      break;
    case Premade::kLink:
      mkdir("/tmp/elsewhere", 0777);
      symlink("/tmp/elsewhere", place.c_str());
      break;
    case Premade::kFile:
      close(open(place.c_str(), O_CREAT | O_WRONLY, 0666));
      break;
  }
  if (premade != Premade::kNothing) lchown(place.c_str(), kAnotherUser, kAnotherUser);
  if (premade == Premade::kOpenFolder) chmod(place.c_str(), 0777);
  return true;
}

// The row's files in `folder`, made for every user to open; the process ends on a failure.
std::vector<std::string> MakeRowFiles(const Row& row, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  chmod(folder.c_str(), 0777);
  std::vector<std::string> files;
  for (int i = 0; i < row.files; ++i) {
    files.push_back((folder / ("f" + std::to_string(i))).string());
    int fd = open(files.back().c_str(), O_CREAT | O_WRONLY, 0666);
    if (fd < 0 || write(fd, "abc", 3) != 3) _exit(7);
    fchmod(fd, 0666);
    close(fd);
  }
  return files;
}

// The run's own process: its namespace, its files, its workers started together and waited
// for (beside the vandal, where the row has one). Its exit code is 0 when every worker ended
// well.
[[noreturn]] void KeepRun(const Row& row, Table& table, const fs::path& scratch) {
  alarm(300);
  fs::path folder = scratch / "files";
  if (row.asNobody) {
    if (!PrivateTmp(row.premade, scratch)) _exit(6);
    unsetenv("QVK_TEST_SHARE_RECORD");  // the place of nobody's identity, in that /tmp
    folder = "/tmp/model";
  } else if (geteuid() == 0) {
    PrivateHome(scratch);
  }
  std::vector<std::string> files = MakeRowFiles(row, folder);
  std::vector<pid_t> workers;
  for (int i = 0; i < row.workers; ++i)
    workers.push_back(StartWorker(table, row, i, files, scratch));
  for (int i = 0; i < 3000 && table.t->ready < row.workers; ++i) usleep(10000);
  table.t->go = 1;
  std::atomic<bool> stop{false};
  std::thread vandal;
  if (row.vandal)
    vandal =
        std::thread(Vandalize, "/tmp/qvk-share-modes-" + std::to_string(kNobody), std::cref(stop));
  int failed = 0;
  for (pid_t w : workers) {
    int status = 0;
    if (waitpid(w, &status, 0) != w || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  stop = true;
  if (vandal.joinable()) vandal.join();
  _exit(failed ? 8 : 0);
}

// Runs the row's workers to the end; the counts are the table's. False when the run could not
// be made (the reason in `why`).
bool RunRow(const Row& row, const fs::path& scratch, ShareTable* out, std::string* why) {
  Table table(scratch / "table");
  if (!table.t) {
    *why = "no table";
    return false;
  }
  pid_t keeper = fork();
  if (keeper == 0) KeepRun(row, table, scratch);
  int status = 0;
  if (keeper < 0 || waitpid(keeper, &status, 0) != keeper || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    *why = "the run failed: " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return false;
  }
  out->grants = table.t->grants.load();
  out->wrong = table.t->wrong.load();
  out->refusedSharing = table.t->refusedSharing.load();
  out->refusedTooMany = table.t->refusedTooMany.load();
  out->refusedDenied = table.t->refusedDenied.load();
  out->refusedOther = table.t->refusedOther.load();
  out->lastOther = table.t->lastOther.load();
  return true;
}

// Every row: no open is ever granted that Windows' rule refuses (0 wrong grants), each refusal
// is the error that fits, and opens are granted where they can be.
TEST_F(ShareModelTest, ProcessesAndHandlesAgainstTheRule) {
  const Row rows[] = {
      {"contention: 8 processes x 3 handles on 2 files", 8, 3, 2, 3000},
      {"exclusive opens only, 8 processes on 1 file", 8, 1, 1, 3000},
      {"different TMPDIR, XDG_RUNTIME_DIR and HOME", 6, 3, 2, 2000, false, Premade::kNothing, true},
      {"at the descriptor limit", 4, 30, 6, 3000, false, Premade::kNothing, false, 20},
      {"as nobody, the place free", 6, 3, 2, 2000, true},
      {"as nobody, the place another's folder", 4, 3, 2, 500, true, Premade::kFolder, false, 0,
       false, false},
      {"as nobody, the place another's open folder", 4, 3, 2, 500, true, Premade::kOpenFolder,
       false, 0, false, false},
      {"as nobody, the place a link", 4, 3, 2, 500, true, Premade::kLink, false, 0, false, false},
      {"as nobody, the place a file", 4, 3, 2, 500, true, Premade::kFile, false, 0, false, false},
      {"as nobody, the record replaced by links and folders", 6, 3, 2, 3000, true,
       Premade::kNothing, false, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.asNobody && geteuid() != 0) {
      std::printf("[ NOTE ] skipped \"%s\": it needs root to make its namespace\n", row.what);
      continue;
    }
    fs::path scratch = Path(std::string("run-") + std::to_string(&row - rows));
    fs::create_directories(scratch);
    chmod(scratch.c_str(), 0777);
    ShareTable t{};
    std::string why;
    bool ran = RunRow(row, scratch, &t, &why);
    if (!ran && row.asNobody && why.find(": 6") != std::string::npos) {
      std::printf("[ NOTE ] skipped \"%s\": no mount namespace here\n", row.what);
      continue;
    }
    ASSERT_TRUE(ran) << why;
    std::printf(
        "[ NOTE ] %s: %ld granted, %ld wrong, refused %ld sharing, %ld too many open, %ld "
        "denied, %ld other\n",
        row.what, t.grants.load(), t.wrong.load(), t.refusedSharing.load(), t.refusedTooMany.load(),
        t.refusedDenied.load(), t.refusedOther.load());
    EXPECT_EQ(t.wrong, 0) << "granted against the rule";
    EXPECT_EQ(t.refusedOther, 0) << "last code " << t.lastOther;
    if (row.granted) {
      EXPECT_GT(t.grants, 0);
    } else {
      EXPECT_EQ(t.grants, 0) << "granted without the record";
      EXPECT_GT(t.refusedDenied, 0);
    }
    if (!row.descriptorLimit) {
      EXPECT_EQ(t.refusedTooMany, 0);
    }
    if (!row.vandal && row.granted) {
      EXPECT_EQ(t.refusedDenied, 0);
    }
  }
}

// Two processes open one file exclusively at the same instant, 500 times: each time exactly one
// is granted. (This process holds a file open across the forks, as a host would.)
TEST_F(ShareModelTest, OfTwoExclusiveOpensAtOnceExactlyOneIsGranted) {
  Write("x.txt", "abc");
  Write("held.txt", "abc");
  File held = Open(Path("held.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(held.ok());
  struct Shared {
    std::atomic<int> ready, go, answered, done, granted;
  };
  void* map =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  Shared& s = *new (map) Shared{};
  const std::string path = A("x.txt");
  int wrong = 0, bothRefused = 0;
  for (int round = 0; round < 500; ++round) {
    s.ready = s.go = s.answered = s.done = s.granted = 0;
    pid_t pids[2];
    for (pid_t& pid : pids) {
      pid = fork();
      if (pid == 0) {
        alarm(60);
        ++s.ready;
        while (!s.go) {
        }
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) ++s.granted;
        ++s.answered;
        while (!s.done) usleep(50);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        _exit(0);
      }
    }
    while (s.ready < 2) sched_yield();
    s.go = 1;
    while (s.answered < 2) sched_yield();
    if (s.granted != 1) ++wrong;
    if (s.granted == 0) ++bothRefused;
    s.done = 1;
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
  munmap(map, sizeof(Shared));
  EXPECT_EQ(wrong, 0) << bothRefused << " rounds with both refused";
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
  return names;
}

// Opening and closing files makes and removes nothing where the record is, and holds no
// descriptor beyond the handle's.
TEST_F(ShareModelTest, AnOpenMakesNothingOnDisk) {
  for (int i = 0; i < 50; ++i) Write("m" + std::to_string(i), "abc");
  File first = Open(Path("m0"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(first.ok());
  first.reset();
  const std::set<std::string> before = Names(RecordFolder());
  auto descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
  const auto open = descriptors();
  std::vector<File> files;
  for (int i = 0; i < 50; ++i) {
    files.push_back(Open(Path("m" + std::to_string(i)), GENERIC_READ | GENERIC_WRITE,
                         i % 2 ? 0 : FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(files.back().ok());
    EXPECT_EQ(Names(RecordFolder()), before) << "opening made or removed an entry";
  }
  EXPECT_EQ(descriptors(), open + 50) << "one descriptor a handle";
  files.clear();
  EXPECT_EQ(Names(RecordFolder()), before) << "closing made or removed an entry";
}

// ---- Where the record is, and what stands in its place -------------------------------------
// What the home and /tmp hold before an open (each in a tmpfs of a mount namespace of its own).
enum class Place {
  kHome,                // the home the user's alone
  kHomeOpenToOthers,    // the home others may write: the place in /tmp
  kHomeReadOnly,        // no record can be made there: the place in /tmp
  kHomeRecordALink,     // .qvk-share-modes a link
  kHomeRecordAFolder,   // ... a folder
  kHomeRecordAFifo,     // ... a FIFO
  kHomeRecordShared,    // ... a file of the user's others may read
  kHomeRecordAnothers,  // ... another's file
  kTmpAnothersFolder,   // the home open to others, and in /tmp: another's folder
  kTmpOpenFolder,       // ... a folder of the user's others may write
  kTmpALink,            // ... a link to a folder of the user's
  kTmpAFile,            // ... a file
  kTmpReadOnly,         // ... nothing, and /tmp read-only
};

constexpr const char* kTmpPlace = "/tmp/qvk-share-modes-0";  // root's place in /tmp

// What `place` puts in the fresh home (or on it); false when it cannot be made.
bool MakeHomePlace(Place place, const std::string& home, const std::string& record) {
  int fd = -1;
  switch (place) {
    case Place::kHome:
      return true;
    case Place::kHomeOpenToOthers:
    case Place::kTmpAnothersFolder:
    case Place::kTmpOpenFolder:
    case Place::kTmpALink:
    case Place::kTmpAFile:
    case Place::kTmpReadOnly:
      return chmod(home.c_str(), 0777) == 0;
    case Place::kHomeReadOnly:
      return mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    case Place::kHomeRecordALink:
      return symlink("/tmp/mine/record", record.c_str()) == 0;
    case Place::kHomeRecordAFolder:
      return mkdir(record.c_str(), 0700) == 0;
    case Place::kHomeRecordAFifo:
      return mkfifo(record.c_str(), 0600) == 0;
    case Place::kHomeRecordShared:
    case Place::kHomeRecordAnothers:
      fd = open(record.c_str(), O_CREAT | O_WRONLY, 0600);
      return fd >= 0 && close(fd) == 0 &&
             (place == Place::kHomeRecordShared ? chmod(record.c_str(), 0644)
                                                : chown(record.c_str(), kAnotherUser, 0)) == 0;
  }
  return false;
}

// What `place` puts in the fresh /tmp (or on it); false when it cannot be made.
bool MakeTmpPlace(Place place) {
  int fd = -1;
  switch (place) {
    case Place::kTmpAnothersFolder:
      return mkdir(kTmpPlace, 0700) == 0 && chown(kTmpPlace, kAnotherUser, 0) == 0;
    case Place::kTmpOpenFolder:
      return mkdir(kTmpPlace, 0700) == 0 && chmod(kTmpPlace, 0777) == 0;
    case Place::kTmpALink:
      return symlink("/tmp/mine", kTmpPlace) == 0;
    case Place::kTmpAFile:
      fd = open(kTmpPlace, O_CREAT | O_WRONLY, 0600);
      return fd >= 0 && close(fd) == 0;
    case Place::kTmpReadOnly:
      return mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    default:
      return true;
  }
}

// The child of OpenWithTheRecordAt: the namespace and the place made, the open, and its code
// and the record's place written to `out`.
[[noreturn]] void OpenInPlace(Place place, const std::string& home, int out) {
  alarm(60);
  auto made = [&](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
  const std::string record = home + "/.qvk-share-modes";
  const std::string tmpPlace = kTmpPlace;
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
      mount("tmpfs", home.c_str(), "tmpfs", 0, "mode=0700") != 0)
    EndChild(3);
  bool ok = mkdir("/tmp/data", 0700) == 0 && mkdir("/tmp/mine", 0700) == 0;
  int fd = open("/tmp/data/f.txt", O_CREAT | O_WRONLY, 0600);
  ok = ok && fd >= 0 && close(fd) == 0;
  if (!ok || !MakeHomePlace(place, home, record) || !MakeTmpPlace(place)) EndChild(4);
  QvkPlaceShareRecord(nullptr);  // where the user's identity places it
  HANDLE h = CreateFileA("/tmp/data/f.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  DWORD answer = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  char where = made(record) && place == Place::kHome ? 'h'
               : made(tmpPlace + "/record")          ? 't'
               : made("/tmp/mine/record")            ? 'x'  // through a link: never
                                                     : '-';
  if (write(out, &answer, sizeof answer) != sizeof answer || write(out, &where, 1) != 1)
    EndChild(5);
  EndChild(0);
}

// In a child of its own, as root in a mount namespace whose home and /tmp are fresh: `place`
// made, then /tmp/data/f.txt opened with the record where the user's identity places it. The
// open's code (ERROR_SUCCESS: opened), then where the record was made ("home", "tmp", "").
bool OpenWithTheRecordAt(Place place, DWORD* code, std::string* made) {
  struct passwd* entry = getpwuid(0);
  const std::string home = entry && entry->pw_dir ? entry->pw_dir : "";
  std::error_code ec;
  int out[2];
  if (home.size() < 2 || home == "/tmp" || !fs::is_directory(home, ec) || pipe(out) != 0)
    return false;
  pid_t pid = fork();
  if (pid == 0) OpenInPlace(place, home, out[1]);
  close(out[1]);
  char where = 0;
  bool read = pid > 0 && ::read(out[0], code, sizeof *code) == sizeof *code &&
              ::read(out[0], &where, 1) == 1;
  close(out[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *made = where == 'h' ? "home" : where == 't' ? "tmp" : where == 'x' ? "through the link" : "";
  return true;
}

// The record is in the user's home where only the user may write it, else in a folder of the
// user's in /tmp; where another has taken the place, or something not a record of the user's
// alone stands in it, every open that reads or writes is refused (ERROR_ACCESS_DENIED) rather
// than granted without the record, and nothing is made through what stands there.
TEST_F(ShareModelTest, TheRecordsPlaceAndWhatStandsInIt) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
  const struct {
    const char* what;
    Place place;
    DWORD code;
    const char* made;
  } cases[] = {
      {"the home", Place::kHome, ERROR_SUCCESS, "home"},
      {"a home others may write", Place::kHomeOpenToOthers, ERROR_SUCCESS, "tmp"},
      {"a read-only home", Place::kHomeReadOnly, ERROR_SUCCESS, "tmp"},
      {"a link as the home's record", Place::kHomeRecordALink, ERROR_ACCESS_DENIED, ""},
      {"a folder as the home's record", Place::kHomeRecordAFolder, ERROR_ACCESS_DENIED, ""},
      {"a FIFO as the home's record", Place::kHomeRecordAFifo, ERROR_ACCESS_DENIED, ""},
      {"a record others may read", Place::kHomeRecordShared, ERROR_ACCESS_DENIED, ""},
      {"another's record", Place::kHomeRecordAnothers, ERROR_ACCESS_DENIED, ""},
      {"another's folder in /tmp", Place::kTmpAnothersFolder, ERROR_ACCESS_DENIED, ""},
      {"a folder others may write in /tmp", Place::kTmpOpenFolder, ERROR_ACCESS_DENIED, ""},
      {"a link in /tmp", Place::kTmpALink, ERROR_ACCESS_DENIED, ""},
      {"a file in /tmp", Place::kTmpAFile, ERROR_ACCESS_DENIED, ""},
      {"a read-only /tmp", Place::kTmpReadOnly, ERROR_ACCESS_DENIED, ""},
  };
  for (const auto& c : cases) {
    DWORD code = 0;
    std::string made;
    if (!OpenWithTheRecordAt(c.place, &code, &made)) {
      if (&c == cases) GTEST_SKIP() << "no mount namespace with a home of its own here";
      ADD_FAILURE() << c.what << ": the child failed";
      continue;
    }
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(made, c.made) << c.what;
  }
}

// A forked child takes the bytes of the handles it inherited on a record of its own: once the
// parent closes its handle, the child's inherited one still keeps others out, until it closes.
TEST_F(ShareModelTest, AForkedChildsInheritedHandlesKeepTheirShareModes) {
  Write("x.txt", "abc");
  Write("y.txt", "abc");
  File held = Open(Path("x.txt"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_TRUE(held.ok());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    // An open of the child's own: its own record, the inherited handle's bytes taken there.
    HANDLE own =
        CreateFileA(A("y.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The inherited handle is this process's too: the file refused within the child.
    HANDLE again = CreateFileA(A("x.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    char state[2] = {
        own != INVALID_HANDLE_VALUE ? 'y' : 'n',
        again == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 'y' : 'n'};
    char c;
    if (write(ready[1], state, 2) != 2 || read(release[0], &c, 1) != 1) EndChild(3);
    CloseHandle(held.get());
    if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
    if (write(ready[1], "c", 1) != 1) EndChild(3);
    EndChild(0);
  }
  ASSERT_GT(pid, 0);
  close(ready[1]);
  close(release[0]);
  char state[2] = {};
  ASSERT_EQ(read(ready[0], state, 2), 2);
  EXPECT_EQ(state[0], 'y') << "the child's own open";
  EXPECT_EQ(state[1], 'y') << "the inherited handle within the child";
  // The child's handle to y.txt, exclusive, keeps this process out.
  File y = Open(Path("y.txt"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_FALSE(y.ok());
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  held.reset();
  File x = Open(Path("x.txt"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_FALSE(x.ok()) << "the child's inherited handle no longer stands";
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  char c = 'r', closed = 0;
  EXPECT_EQ(write(release[1], &c, 1), 1);
  EXPECT_EQ(read(ready[0], &closed, 1), 1);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(release[1]);
  EXPECT_TRUE(Open(Path("x.txt"), GENERIC_READ, 0, OPEN_EXISTING).ok());
  EXPECT_TRUE(Open(Path("y.txt"), GENERIC_READ, 0, OPEN_EXISTING).ok());
}

// A test's record is in the test's own folder, where every process it starts keeps it too.
TEST_F(ShareModelTest, ATestKeepsItsRecordInItsOwnFolder) {
  ASSERT_NE(getenv("QVK_TEST_SHARE_RECORD"), nullptr) << "the test support places no record";
  Write("r.txt", "abc");
  File file = Open(Path("r.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(fs::is_regular_file(RecordFolder() / ("record-" + std::to_string(geteuid()))));
  Holder other(dir_, Path("r.txt"), GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_TRUE(other.ready());
  EXPECT_FALSE(other.opened()) << "the other process keeps its record elsewhere";
}

// A record placed where there is none (a folder that is not there, a name too long for any)
// refuses every open that reads or writes, as a record that cannot be had anywhere does; put
// back, opens are had again.
TEST_F(ShareModelTest, ARecordPlacedWhereThereIsNoneRefusesOpens) {
  Write("p.txt", "abc");
  const std::string own = RecordFolder().string();
  for (const std::string& place : {(dir_ / "missing").string(), std::string(5000, 'x')}) {
    QvkPlaceShareRecord(place.c_str());
    File f = Open(Path("p.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    const DWORD error = GetLastError();
    QvkPlaceShareRecord(own.c_str());
    EXPECT_FALSE(f.ok()) << place.size();
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << place.size();
  }
  File again = Open(Path("p.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_TRUE(again.ok());
}

}  // namespace
}  // namespace qvk::conformance
