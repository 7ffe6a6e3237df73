// The codes the layer gives when the system refuses a call: each errno as the Windows code for
// it, and what each call does when a step of it fails. Natively only: where no real call can be
// made to fail on demand, a filter of this thread's system calls (seccomp) refuses the one step
// with the errno, as a full disk, a lost device or a file system without locks would.
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "host/platform_calls.h"
#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

using ErrorsTest = PlatformTest;

// ---- Refusing system calls ------------------------------------------------------------------
// The system calls of one step, by the numbers of this build (the C library reaches some by
// other calls on i386).
#define QVK_CALLS(...) std::vector<long>({__VA_ARGS__})
#ifdef SYS_fstat64
const std::vector<long> kStat = QVK_CALLS(SYS_fstat64, SYS_fstatat64, SYS_statx);
const std::vector<long> kSeek = QVK_CALLS(SYS_lseek, SYS__llseek);
const std::vector<long> kTruncate = QVK_CALLS(SYS_ftruncate, SYS_ftruncate64);
const std::vector<long> kFcntl = QVK_CALLS(SYS_fcntl, SYS_fcntl64);
constexpr uint32_t kArch = AUDIT_ARCH_I386;
#else
const std::vector<long> kStat = QVK_CALLS(SYS_fstat, SYS_newfstatat, SYS_statx);
const std::vector<long> kSeek = QVK_CALLS(SYS_lseek);
const std::vector<long> kTruncate = QVK_CALLS(SYS_ftruncate);
const std::vector<long> kFcntl = QVK_CALLS(SYS_fcntl);
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#endif
const std::vector<long> kOpen = QVK_CALLS(SYS_openat);
const std::vector<long> kRead = QVK_CALLS(SYS_read);
const std::vector<long> kWrite = QVK_CALLS(SYS_write);
const std::vector<long> kList = QVK_CALLS(SYS_getdents64);
const std::vector<long> kStatx = QVK_CALLS(SYS_statx);
const std::vector<long> kAccess = QVK_CALLS(SYS_faccessat, SYS_faccessat2);

// Calls that answer `error` (0: they answer 0, as a write the kernel takes nothing of); when
// `arg` is set, only those whose argument `arg` is `value` (its low 32 bits, O_LARGEFILE aside).
struct Refusal {
  std::vector<long> calls;
  int error;
  int arg = -1;
  uint32_t value = 0;
};

// Runs `work` on a thread of its own whose calls of the refusal fail; false when this kernel
// lets no filter be set (the test then skips: that is the platform).
bool Refusing(const Refusal& r, const std::function<void()>& work) {
  std::vector<sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (size_t i = 0; i < r.calls.size(); ++i)
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(r.calls[i]),
                         static_cast<uint8_t>(r.calls.size() - i), 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  if (r.arg >= 0) {
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                         static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * r.arg)));
    f.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ~uint32_t{0100000}));  // O_LARGEFILE
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, r.value, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (r.error & SECCOMP_RET_DATA)));
  sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
  bool set = false;
  std::thread thread([&] {
    set = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
          syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
    if (set) work();
  });
  thread.join();
  return set;
}

#define REFUSING(refusal, ...) \
  if (!Refusing(refusal, __VA_ARGS__)) GTEST_SKIP() << "no seccomp filter can be set here"

// The descriptor the layer holds for the file at `path`.
int DescriptorOf(const fs::path& path) {
  fs::path target = fs::canonical(path);
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == target) return std::stoi(e.path().filename().string());
  }
  return -1;
}

// ---- Each errno as its code -----------------------------------------------------------------

// Every errno the layer names, and one it does not, as the code of a call on a handle (the
// status of an open file refused with it).
TEST_F(ErrorsTest, EachErrnoAsItsCode) {
  Write("f.txt", "abc");
  File f = Open(Path("f.txt"), GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_TRUE(f.ok());
  int fd = DescriptorOf(Path("f.txt"));
  ASSERT_GE(fd, 0);
  const struct {
    int error;
    DWORD code;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EROFS, 19},  // ERROR_WRITE_PROTECT
      {EBADF, ERROR_INVALID_HANDLE},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EEXIST, ERROR_FILE_EXISTS},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EFBIG, ERROR_DISK_FULL},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ELOOP, 1921},  // ERROR_CANT_RESOLVE_FILENAME
      {EFAULT, 998},  // ERROR_NOACCESS
      {ENXIO, 21},    // ERROR_NOT_READY
      {ENODEV, 21},
      {EIO, ERROR_READ_FAULT},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EBUSY, ERROR_SHARING_VIOLATION},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EOVERFLOW, ERROR_INVALID_PARAMETER},  // one it does not name
  };
  for (const auto& c : cases) {
    DWORD size = 0, error = 0;
    REFUSING((Refusal{kStat, c.error, 0, static_cast<uint32_t>(fd)}), [&] {
      size = GetFileSize(f.get(), nullptr);
      error = GetLastError();
    });
    EXPECT_EQ(size, INVALID_FILE_SIZE) << strerror(c.error);
    EXPECT_EQ(error, c.code) << strerror(c.error);
  }
  EXPECT_EQ(GetFileSize(f.get(), nullptr), 3u);  // the handle is as it was
}

// The errnos a real path gives, through both opens: a name longer than any file system takes,
// a loop of links, a file as a folder, a name that exists.
TEST_F(ErrorsTest, RealPathsGiveTheirCodes) {
  Write("file.txt", "x");
  fs::create_symlink("loop", Path("loop"));
  const struct {
    std::string name;
    DWORD disposition, error;
  } cases[] = {
      {std::string(300, 'n'), OPEN_EXISTING, ERROR_FILENAME_EXCED_RANGE},
      {std::string(300, 'n'), CREATE_NEW, ERROR_FILENAME_EXCED_RANGE},
      {"loop", OPEN_EXISTING, 1921},  // ERROR_CANT_RESOLVE_FILENAME
      {"loop", CREATE_ALWAYS, 1921},
      {"loop/x", OPEN_EXISTING, 1921},
      {"file.txt/x", CREATE_NEW, ERROR_PATH_NOT_FOUND},
      {"file.txt", CREATE_NEW, ERROR_FILE_EXISTS},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    File w = OpenW(Path(c.name), GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_FALSE(w.ok()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name.substr(0, 20);
  }
}

// A path from the working folder, and one in the root, that name nothing; the working folder
// that cannot be had. Nothing is made: the paths are only looked up.
TEST_F(ErrorsTest, PathsOutsideTheTestsFolder) {
  const std::string missing = "qvk-no-such-entry-" + std::to_string(getpid());
  const struct {
    std::string path;
    Refusal refusal;
    DWORD error;
  } cases[] = {
      {missing, {{}, 0}, ERROR_FILE_NOT_FOUND},
      {"/" + missing, {{}, 0}, ERROR_FILE_NOT_FOUND},
      {"/" + missing + "/x", {{}, 0}, ERROR_PATH_NOT_FOUND},
      {missing, {QVK_CALLS(SYS_getcwd), ENOENT}, ERROR_FILE_NOT_FOUND},  // removed
      {missing, {QVK_CALLS(SYS_getcwd), EACCES}, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    bool opened = true;
    DWORD error = 0;
    REFUSING(c.refusal, [&] {
      File f(CreateFileA(c.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      opened = f.ok();
      error = GetLastError();
    });
    EXPECT_FALSE(opened) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

// An entry whose name the 8-bit record cannot give, when its folder cannot be read again for
// its alternate: the search answers the system's reason, never a record that names nothing.
// The wide record gives the name whole, without an alternate.
TEST_F(ErrorsTest, AnAlternateThatCannotBeHad) {
  const std::string name(100, '\xff');
  int fd = open((Narrow(dir_) + "/" + name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  const WString shownWide(100, WCHAR(0xF0FF));  // each byte 0xFF so shown
  std::string shown;
  for (int i = 0; i < 100; ++i) shown += "\xEF\x83\xBF";
  HANDLE narrow = nullptr, wide = nullptr;
  DWORD narrowError = 0;
  WIN32_FIND_DATAW w;
  REFUSING((Refusal{kOpen, EACCES, 2, O_RDONLY | O_DIRECTORY | O_CLOEXEC}), [&] {
    WIN32_FIND_DATAA a;
    narrow = FindFirstFileA((Narrow(dir_) + "\\" + shown).c_str(), &a);
    narrowError = GetLastError();
    wide = FindFirstFileW((Wide(dir_) + WCHAR('\\') + shownWide).c_str(), &w);
  });
  EXPECT_EQ(narrow, INVALID_HANDLE_VALUE);
  EXPECT_EQ(narrowError, DWORD(ERROR_ACCESS_DENIED));
  ASSERT_NE(wide, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Utf8(w.cFileName), shown);
  EXPECT_EQ(w.cAlternateFileName[0], 0);
  FindClose(wide);
  WIN32_FIND_DATAA a;  // unrefused, by its alternate alone
  Search found(FindFirstFileA((Narrow(dir_) + "\\" + shown).c_str(), &a));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(a.cFileName[0], 0);
  EXPECT_NE(a.cAlternateFileName[0], 0);
}

// What no call takes: a disposition or a method Windows does not have, emptying a file opened
// for reading, a handle that is not a search.
TEST_F(ErrorsTest, ArgumentsNoCallTakes) {
  Write("f.txt", "abc");
  for (DWORD disposition : {DWORD{0}, DWORD{6}}) {
    File f = Open(Path("f.txt"), GENERIC_READ, 0, disposition);
    EXPECT_FALSE(f.ok()) << disposition;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << disposition;
  }
  File emptied = Open(Path("f.txt"), GENERIC_READ, 0, TRUNCATE_EXISTING);
  EXPECT_FALSE(emptied.ok());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  File f = Open(Path("f.txt"), GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(SetFilePointer(f.get(), 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  WIN32_FIND_DATAA a;
  WIN32_FIND_DATAW w;
  EXPECT_FALSE(FindNextFileA(f.get(), &a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindNextFileW(f.get(), &w));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(fs::file_size(Path("f.txt")), 3u);
  const char* readFile = host::nameOf(host::Call::ReadFile);
  EXPECT_EQ(GetProcAddress(nullptr, readFile), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  HMODULE other = reinterpret_cast<HMODULE>(&emptied);  // a module that is not loaded
  EXPECT_EQ(GetProcAddress(other, readFile), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// A missing entry named with its separator is missing as the entry is; its folder missing, the
// path is.
TEST_F(ErrorsTest, MissingEntriesWithTheirSeparator) {
  const struct {
    const char* name;
    DWORD error;
  } cases[] = {
      {"missing\\", ERROR_FILE_NOT_FOUND},
      {"missing/", ERROR_FILE_NOT_FOUND},
      {"missing\\x\\", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(A(c.name).c_str()), INVALID_FILE_ATTRIBUTES) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

// ---- File handles ---------------------------------------------------------------------------

// A step of a call on an open handle that fails: the call fails with its code, and the handle
// is as it was.
TEST_F(ErrorsTest, CallsOnAHandle) {
  Write("f.txt", "abcdef");
  File f = Open(Path("f.txt"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_TRUE(f.ok());
  const uint32_t fd = static_cast<uint32_t>(DescriptorOf(Path("f.txt")));
  enum Call { kPointer, kPointerFromEnd, kPointerAt, kEnd, kReadIt, kWriteIt };
  const struct {
    const char* what;
    Refusal refusal;
    Call call;
    DWORD error;
  } cases[] = {
      {"the pointer, from its place", {kSeek, EBADF, 0, fd}, kPointer, ERROR_INVALID_HANDLE},
      {"the pointer, from the end", {kStat, EIO, 0, fd}, kPointerFromEnd, ERROR_READ_FAULT},
      {"the pointer, from the start", {kSeek, EINVAL, 0, fd}, kPointerAt, ERROR_INVALID_PARAMETER},
      {"the end at the pointer", {kTruncate, EFBIG, 0, fd}, kEnd, ERROR_DISK_FULL},
      {"the end, the pointer lost", {kSeek, EBADF, 0, fd}, kEnd, ERROR_INVALID_HANDLE},
      {"a read", {kRead, EIO, 0, fd}, kReadIt, ERROR_READ_FAULT},
      {"a write, the device lost", {kWrite, EIO, 0, fd}, kWriteIt, ERROR_WRITE_FAULT},
      {"a write, the disk full", {kWrite, ENOSPC, 0, fd}, kWriteIt, ERROR_DISK_FULL},
      {"a write taken nothing of", {kWrite, 0, 0, fd}, kWriteIt, ERROR_DISK_FULL},
      {"a write, over quota", {kWrite, EDQUOT, 0, fd}, kWriteIt, ERROR_DISK_FULL},
  };
  for (const auto& c : cases) {
    bool ok = true;
    DWORD error = 0, moved = 1;
    char buffer[4] = {};
    REFUSING(c.refusal, [&] {
      switch (c.call) {
        case kPointer:
          ok = SetFilePointer(f.get(), 1, nullptr, FILE_CURRENT) != INVALID_SET_FILE_POINTER;
          break;
        case kPointerFromEnd:
          ok = SetFilePointer(f.get(), 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER;
          break;
        case kPointerAt:
          ok = SetFilePointer(f.get(), 2, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
          break;
        case kEnd:
          ok = SetEndOfFile(f.get());
          break;
        case kReadIt:
          ok = ReadFile(f.get(), buffer, sizeof buffer, &moved, nullptr);
          break;
        case kWriteIt:
          ok = WriteFile(f.get(), "xyz", 3, &moved, nullptr);
          break;
      }
      error = GetLastError();
    });
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    if (c.call == kReadIt || c.call == kWriteIt) {
      EXPECT_EQ(moved, 0u) << c.what;
    }
  }
  EXPECT_EQ(GetFileSize(f.get(), nullptr), 6u);
  EXPECT_EQ(SetFilePointer(f.get(), 0, nullptr, FILE_CURRENT), 0u);
}

// A write of 1 MiB reaches the kernel in parts (files.cpp: the page cache then takes no folio of
// 1 MiB), all of it moved and in its place: a write(2) of the whole MiB is refused here.
TEST_F(ErrorsTest, ALargeWriteReachesTheKernelInParts) {
  Write("big.bin", "");
  File f = Open(Path("big.bin"), GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_TRUE(f.ok());
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  bool ok = false;
  DWORD moved = 0;
  REFUSING((Refusal{kWrite, EIO, 2, 1u << 20}),
           [&] { ok = WriteFile(f.get(), bytes.data(), DWORD(bytes.size()), &moved, nullptr); });
  EXPECT_TRUE(ok) << GetLastError();
  EXPECT_EQ(moved, bytes.size());
  f.reset();
  std::ifstream in(Path("big.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

// The steps of opening a test makes fail, each with the refusal that fails it and what the open
// then answers.
struct OpeningStep {
  const char* what;
  Refusal refusal;
  DWORD access, disposition, error;  // ERROR_SUCCESS: it opens
  const char* name = "f.txt";        // "new.txt" for CREATE_NEW
};

// The steps whose failure fails the open, with the code it answers.
std::vector<OpeningStep> StepsThatFailTheOpen() {
  const int reading = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int both = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  return {
      {"the file's status", {kStat, EIO}, GENERIC_READ, OPEN_EXISTING, ERROR_READ_FAULT},
      {"the new file's status", {kStat, EIO}, GENERIC_READ, CREATE_NEW, ERROR_READ_FAULT},
      {"the file by its descriptor and its name",
       {kOpen, ENOENT, 2, static_cast<uint32_t>(reading)},
       GENERIC_READ,
       OPEN_EXISTING,
       ERROR_FILE_NOT_FOUND},
      {"waiting transfers",
       {kFcntl, EINVAL, 1, F_SETFL},
       GENERIC_READ,
       OPEN_EXISTING,
       ERROR_INVALID_PARAMETER},
      {"emptying it", {kTruncate, EROFS}, GENERIC_WRITE, CREATE_ALWAYS, 19},  // WRITE_PROTECT
      {"emptying it, the disk full",
       {kTruncate, ENOSPC},
       GENERIC_WRITE,
       TRUNCATE_EXISTING,
       ERROR_DISK_FULL},
      {"reading it",
       {kOpen, EACCES, 2, static_cast<uint32_t>(reading)},
       GENERIC_READ,
       OPEN_EXISTING,
       ERROR_ACCESS_DENIED},
      {"reading and writing it",
       {kOpen, EACCES, 2, static_cast<uint32_t>(both)},
       GENERIC_READ | GENERIC_WRITE,
       OPEN_EXISTING,
       ERROR_ACCESS_DENIED},
      {"emptying what may not be read",
       {kOpen, EACCES, 2, static_cast<uint32_t>(both)},
       GENERIC_WRITE,
       TRUNCATE_EXISTING,
       ERROR_ACCESS_DENIED},
      {"what it is, refused",
       {kOpen, EACCES, 2, O_PATH | O_CLOEXEC},
       GENERIC_READ,
       OPEN_EXISTING,
       ERROR_ACCESS_DENIED},
      {"the share modes of others, on a file system without locks",
       {kFcntl, ENOLCK, 1, F_OFD_GETLK},
       GENERIC_READ,
       OPEN_EXISTING,
       36},  // ERROR_SHARING_BUFFER_EXCEEDED
      {"the share modes, taken without locks",
       {kFcntl, ENOLCK, 1, F_OFD_SETLK},
       GENERIC_READ,
       OPEN_EXISTING,
       36},
      {"the share modes, always in another's way (a bounded wait)",
       {kFcntl, EAGAIN, 1, F_OFD_SETLK},
       GENERIC_READ,
       OPEN_EXISTING,
       ERROR_SHARING_VIOLATION},
      {"what a FIFO is, refused",
       {kOpen, EACCES, 2, O_PATH | O_CLOEXEC},
       GENERIC_READ,
       OPEN_EXISTING,
       1920,
       "fifo"},  // ERROR_CANT_ACCESS_FILE
      {"what a folder is, refused",
       {kOpen, EACCES, 2, O_PATH | O_CLOEXEC},
       GENERIC_READ,
       OPEN_EXISTING,
       ERROR_ACCESS_DENIED,
       "folder"},
  };
}

// The steps an open goes on without: another way to the same file. (The share modes among
// processes are no such step: an open is never granted without them.)
std::vector<OpeningStep> StepsTheOpenGoesOnWithout() {
  const int both = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  return {
      {"reading what is only written",
       {kOpen, EACCES, 2, static_cast<uint32_t>(both)},
       GENERIC_WRITE,
       OPEN_EXISTING,
       ERROR_SUCCESS},
  };
}

// A step of opening that fails: the open fails with its code and leaves nothing open, and the
// file as it was; where the step stands for the share modes among processes (a file system
// without locks), the open is refused rather than granted without them.
TEST_F(ErrorsTest, StepsOfOpening) {
  fs::create_directory(Path("folder"));
  ASSERT_EQ(mkfifo(A("fifo").c_str(), 0600), 0);
  std::vector<OpeningStep> steps = StepsThatFailTheOpen();
  for (const OpeningStep& step : StepsTheOpenGoesOnWithout()) steps.push_back(step);
  for (const auto& c : steps) {
    Write("f.txt", "abcdef");
    fs::remove(Path("new.txt"));
    fs::path path = Path(c.disposition == CREATE_NEW ? "new.txt" : c.name);
    bool opened = false;
    DWORD error = 0;
    REFUSING(c.refusal, [&] {
      File f = Open(path, c.access, FILE_SHARE_READ, c.disposition);
      opened = f.ok();
      error = opened ? ERROR_SUCCESS : GetLastError();
    });
    EXPECT_EQ(opened, c.error == ERROR_SUCCESS) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    if (c.disposition != CREATE_NEW && !opened && c.name == std::string("f.txt")) {
      EXPECT_EQ(fs::file_size(path), 6u) << c.what;
    }
  }
  // Nothing of a refused open's share modes is left behind.
  EXPECT_TRUE(Open(Path("f.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).ok());
}

// A step of having the share-mode record that fails when the record is opened again (as after
// it was moved): the open is refused with the code for it, and a handle held meanwhile keeps
// its share modes on the record it had.
TEST_F(ErrorsTest, StepsOfHavingTheRecord) {
  const char* placed = getenv("QVK_TEST_SHARE_RECORD");
  ASSERT_NE(placed, nullptr) << "the test support places no record";
  Write("f.txt", "abc");
  Write("held.txt", "abc");
  File held = Open(Path("held.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(held.ok());
  const uint32_t record = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  const uint32_t folder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const struct {
    const char* what;
    Refusal refusal;
    DWORD error;
  } cases[] = {
      {"the record, no descriptor left", {kOpen, EMFILE, 2, record}, ERROR_TOO_MANY_OPEN_FILES},
      {"the record, none left in the system",
       {kOpen, ENFILE, 2, record},
       ERROR_TOO_MANY_OPEN_FILES},
      {"the record, no memory", {kOpen, ENOMEM, 2, record}, ERROR_NOT_ENOUGH_MEMORY},
      {"the record's folder", {kOpen, EMFILE, 2, folder}, ERROR_TOO_MANY_OPEN_FILES},
      {"the held handle's share modes on it, without locks",
       {kFcntl, ENOLCK, 1, F_OFD_SETLK},
       36},  // ERROR_SHARING_BUFFER_EXCEEDED
  };
  for (const auto& c : cases) {
    QvkPlaceShareRecord(placed);  // the record is opened again on the next open
    bool opened = true;
    DWORD error = 0;
    REFUSING(c.refusal, [&] {
      File f = Open(Path("f.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
      opened = f.ok();
      error = GetLastError();
    });
    EXPECT_FALSE(opened) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    Holder writer(dir_, Path("held.txt"), GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_TRUE(writer.ready()) << c.what;
    EXPECT_FALSE(writer.opened()) << c.what << ": the held handle no longer stands";
  }
  EXPECT_TRUE(Open(Path("f.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).ok());
}

// ---- Searches -------------------------------------------------------------------------------

// A step of a search that fails: the search fails with its code, at the point where it failed.
TEST_F(ErrorsTest, StepsOfSearching) {
  Write("full/a.txt", "a");
  fs::create_directory(Path("empty"));
  const struct {
    const char* what;
    const char* pattern;
    Refusal refusal;
    size_t entries;  // before the failure
    DWORD error;
  } cases[] = {
      {"listing the folder", "full/*", {kList, EIO}, 2, ERROR_READ_FAULT},
      {"an entry's status", "full/*", {kStatx, EIO}, 0, ERROR_READ_FAULT},
      {"an entry's status, denied", "full/*", {kStatx, EACCES}, 0, ERROR_ACCESS_DENIED},
      {"the status of \".\"", "empty/*", {kStatx, EIO}, 0, ERROR_READ_FAULT},
      {"the status of \".\", denied", "empty/*", {kStatx, EACCES}, 0, ERROR_ACCESS_DENIED},
      {"entering an empty folder", "empty/*", {kAccess, EACCES, 2, X_OK}, 0, ERROR_ACCESS_DENIED},
      {"opening the folder", "full/*", {kOpen, ENOMEM}, 0, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const auto& c : cases) {
    std::vector<Entry> found;
    DWORD error = 0;
    REFUSING(c.refusal, [&] { found = FindAll(A(c.pattern), &error); });
    EXPECT_EQ(found.size(), c.entries) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

// A walk opens each folder it lists, to take its status by the descriptor; where that status
// cannot be had, it is taken by the name, and the walk goes on.
TEST_F(ErrorsTest, AWalkTakesAFoldersStatusByNameWhenItMust) {
  for (const char* name : {"top/a/x", "top/b/x", "top/c/x"}) Write(name, "x");
  std::vector<std::string> names;
  DWORD error = 0;
  REFUSING((Refusal{kStatx, EIO, 2, AT_EMPTY_PATH}), [&] {
    WIN32_FIND_DATAA top, sub;
    Search outer(FindFirstFileA(A("top/*").c_str(), &top));
    if (!outer.ok()) return;
    do {
      std::string name = top.cFileName;
      if (name == "." || name == "..") continue;
      names.push_back(name);
      Search inner(FindFirstFileA(A("top/" + name + "/*").c_str(), &sub));
      if (!inner.ok()) names.push_back("failed");
    } while (FindNextFileA(outer.get(), &top));
    error = GetLastError();
  });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
}

}  // namespace
}  // namespace qvk::conformance
