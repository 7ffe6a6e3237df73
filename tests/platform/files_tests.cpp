// CreateFileW/A, ReadFile, WriteFile, SetEndOfFile and CloseHandle: opening, share modes,
// transfer and access, what is neither file nor folder, permissions and other processes, and
// the errors Windows gives.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/platform/platform_fixture.h"

namespace qvk::conformance {
namespace {

constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

using FilesTest = PlatformTest;

std::string ReadAll(HANDLE h) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// ---- Opening --------------------------------------------------------------------------------

// Opening fails with the code Windows gives, through both the 8-bit and the wide call.
TEST_F(FilesTest, OpenFailures) {
  Write("file.txt", "content");
  fs::create_directory(Path("folder"));
  struct Case {
    const char* name;  // under the test's folder; "" for an empty path
    DWORD access, disposition, error;
  } cases[] = {
      {"missing.txt", kRead, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"missing/x.txt", kRead, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"missing/x.txt", kReadWrite, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"file.txt/x.txt", kRead, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},  // a file as a folder
      {"file.txt/", kRead, OPEN_EXISTING, ERROR_INVALID_NAME},
      {"./file.txt/", kRead, OPEN_EXISTING, ERROR_INVALID_NAME},          // the separator kept when
      {"folder/../file.txt/", kRead, OPEN_EXISTING, ERROR_INVALID_NAME},  // the path is taken
      {"folder//..//file.txt/", kRead, OPEN_EXISTING, ERROR_INVALID_NAME},  // apart
      {"folder", kRead, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"folder", kReadWrite, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"folder", kReadWrite, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {"folder", kRead, CREATE_NEW, ERROR_FILE_EXISTS},
      {"file.txt", kReadWrite, CREATE_NEW, ERROR_FILE_EXISTS},
      {"", kRead, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::string name = *c.name ? A(c.name) : std::string();
    SetLastError(0);
    File a(CreateFileA(name.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr));
    EXPECT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.get(), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << "CreateFileA " << c.name;
    WString wide = *c.name ? Wide(Path(c.name)) : WString();
    SetLastError(0);
    File w(CreateFileW(wide.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr));
    EXPECT_FALSE(w.ok()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << "CreateFileW " << c.name;
  }
  EXPECT_EQ(ReadAll(Open(Path("file.txt"), kRead, 0, OPEN_EXISTING).get()), "content");
}

// CREATE_ALWAYS empties a file that is there and says so; OPEN_ALWAYS keeps it.
TEST_F(FilesTest, DispositionsEmptyOrKeep) {
  Write("old.txt", "abcdef");
  struct Case {
    const char* name;
    DWORD disposition, error;
  } cases[] = {
      {"old.txt", CREATE_ALWAYS, ERROR_ALREADY_EXISTS},
      {"new1.txt", CREATE_ALWAYS, ERROR_SUCCESS},
      {"new2.txt", CREATE_NEW, ERROR_SUCCESS},
      {"new3.txt", OPEN_ALWAYS, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SetLastError(12345);
    File f = Open(Path(c.name), kReadWrite, 0, c.disposition);
    ASSERT_TRUE(f.ok()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    EXPECT_EQ(GetFileSize(f.get(), nullptr), 0u) << c.name;
  }
  Write("kept.txt", "abcdef");
  SetLastError(12345);
  File kept = Open(Path("kept.txt"), kRead, 0, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(kept.get()), "abcdef");
  SetLastError(12345);
  File existing = Open(Path("old.txt"), kRead, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// CREATE_ALWAYS with read access alone still empties the file.
TEST_F(FilesTest, CreateAlwaysForReadingEmpties) {
  Write("f.txt", "abcdef");
  File f = Open(Path("f.txt"), kRead, 0, CREATE_ALWAYS);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(GetFileSize(f.get(), nullptr), 0u);
  DWORD put = 7;
  EXPECT_FALSE(WriteFile(f.get(), "x", 1, &put, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(put, 0u);
}

// Both separators, "." and ".." components and a last component ending in dots name the
// same file.
TEST_F(FilesTest, PathForms) {
  Write("sub/f.txt", "same");
  std::string base = Narrow(dir_);
  const std::string forms[] = {
      base + "\\sub\\f.txt",
      base + "/sub/f.txt",
      base + "\\sub/f.txt",
      base + "\\sub\\\\f.txt",
      base + "\\.\\sub\\f.txt",
      base + "\\sub\\..\\sub\\f.txt",
      base + "\\missing\\..\\sub\\f.txt",
      base + "\\sub\\f.txt.",
  };
  for (const std::string& form : forms) {
    File f(CreateFileA(form.c_str(), kRead, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(f.ok()) << form << " error " << GetLastError();
    EXPECT_EQ(ReadAll(f.get()), "same") << form;
  }
}

// The wide call takes UTF-16, any character included; the file has that name.
TEST_F(FilesTest, WideNames) {
  const std::string name = "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80.txt";  // grüß € 😀
  File f = OpenW(Path(name), kReadWrite, 0, CREATE_NEW);
  ASSERT_TRUE(f.ok()) << GetLastError();
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(f.get(), "x", 1, &put, nullptr));
  f.reset();
  EXPECT_TRUE(fs::exists(Path(name)));
  EXPECT_EQ(fs::file_size(Path(name)), 1u);
}

// The 8-bit call takes the system code page, which is UTF-8 natively.
TEST_F(FilesTest, EightBitNamesAreUtf8Natively) {
#ifdef _WIN32
  GTEST_SKIP() << "the 8-bit code page of Windows is not UTF-8";
#endif
  const std::string name = "caf\xC3\xA9.txt";
  Write(name, "x");
  File f = Open(Path(name), kRead, 0, OPEN_EXISTING);
  EXPECT_TRUE(f.ok()) << GetLastError();
}

// The 8-bit calls take at most MAX_PATH characters; one more is ERROR_FILENAME_EXCED_RANGE.
TEST_F(FilesTest, EightBitPathsLongerThanMaxPathAreRefused) {
  std::string base = Narrow(dir_) + "\\";
  ASSERT_LT(base.size(), 200u);
  for (size_t length :
       {size_t{MAX_PATH - 1}, size_t{MAX_PATH}, size_t{MAX_PATH + 1}, size_t{MAX_PATH + 40}}) {
    std::string path = base + std::string(length - base.size(), 'a');
    DWORD expected = length > MAX_PATH ? ERROR_FILENAME_EXCED_RANGE : ERROR_FILE_NOT_FOUND;
    File f(CreateFileA(path.c_str(), kRead, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(GetLastError(), expected) << "CreateFileA, " << length;
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), expected) << "GetFileAttributesA, " << length;
    DWORD high = 0;
    EXPECT_EQ(GetCompressedFileSizeA(path.c_str(), &high), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), expected) << "GetCompressedFileSizeA, " << length;
    WIN32_FIND_DATAA found;
    Search s(FindFirstFileA(path.c_str(), &found));
    EXPECT_EQ(GetLastError(), expected) << "FindFirstFileA, " << length;
  }
}

#ifndef _WIN32
// The limit counts UTF-16 units, as Windows converts the 8-bit text: a character beyond U+FFFF
// (four bytes of UTF-8 natively) is two. Paths of 259, 260 and 261 units, mostly such.
TEST_F(FilesTest, EightBitPathsCountASurrogatePairAsTwoUnits) {
  const std::string base = Narrow(dir_) + "/";
  const std::string kFace = "\xF0\x9F\x98\x80";  // U+1F600: a pair of units
  for (size_t length : {size_t{MAX_PATH - 1}, size_t{MAX_PATH}, size_t{MAX_PATH + 1}}) {
    std::string path = base;
    size_t units = base.size();  // the folder's path is ASCII
    for (int inName = 0; units + 2 <= length; ++inName) {
      const bool separator = inName == 30;  // no name past 255 bytes
      path += separator ? std::string("/") : kFace;
      units += separator ? 1 : 2;
      if (separator) inName = -1;
    }
    if (units < length) path += 'a', ++units;
    ASSERT_EQ(units, length);
    const DWORD expected = length > MAX_PATH ? ERROR_FILENAME_EXCED_RANGE : ERROR_PATH_NOT_FOUND;
    File f(CreateFileA(path.c_str(), kRead, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(GetLastError(), expected) << "CreateFileA, " << length;
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), expected) << "GetFileAttributesA, " << length;
    WIN32_FIND_DATAA found;
    Search s(FindFirstFileA(path.c_str(), &found));
    EXPECT_EQ(GetLastError(), expected) << "FindFirstFileA, " << length;
  }
}
#endif

// ---- Share modes ----------------------------------------------------------------------------

// A second open of a file this process holds succeeds exactly where Windows lets it: each
// side's reading and writing must be shared by the other; an open of neither is never in the
// way. The disposition adds no access.
TEST_F(FilesTest, ShareModes) {
  struct Side {
    DWORD access, share;
  };
  struct Case {
    Side first, second;
    DWORD disposition;  // of the second open
    bool opens;
  } cases[] = {
      {{kRead, FILE_SHARE_READ}, {kRead, FILE_SHARE_READ}, OPEN_EXISTING, true},
      {{kRead, FILE_SHARE_READ}, {kReadWrite, FILE_SHARE_READ}, OPEN_EXISTING, false},
      {{kRead, FILE_SHARE_READ}, {kRead, 0}, OPEN_EXISTING, false},
      {{kRead, kShareAll}, {kWrite, kShareAll}, OPEN_EXISTING, true},
      {{kRead, kShareAll}, {kWrite, FILE_SHARE_WRITE}, OPEN_EXISTING, false},
      {{kWrite, FILE_SHARE_WRITE}, {kRead, kShareAll}, OPEN_EXISTING, false},
      {{kWrite, kShareAll}, {kRead, FILE_SHARE_READ}, OPEN_EXISTING, false},
      {{kWrite, kShareAll}, {kWrite, kShareAll}, OPEN_EXISTING, true},
      {{kReadWrite, 0}, {kRead, kShareAll}, OPEN_EXISTING, false},
      {{kReadWrite, 0}, {kReadWrite, kShareAll}, OPEN_EXISTING, false},
      {{kReadWrite, 0}, {0, 0}, OPEN_EXISTING, true},
      {{0, 0}, {kReadWrite, 0}, OPEN_EXISTING, true},
      {{kRead, FILE_SHARE_READ}, {kRead, FILE_SHARE_READ}, CREATE_ALWAYS, true},
      {{kRead, FILE_SHARE_READ}, {kRead, FILE_SHARE_READ}, OPEN_ALWAYS, true},
      {{kRead, FILE_SHARE_DELETE}, {kRead, FILE_SHARE_READ}, OPEN_EXISTING, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    ++row;
    Write("s.txt", "abc");
    File first = Open(Path("s.txt"), c.first.access, c.first.share, OPEN_EXISTING);
    ASSERT_TRUE(first.ok()) << "row " << row;
    SetLastError(0);
    File second = Open(Path("s.txt"), c.second.access, c.second.share, c.disposition);
    EXPECT_EQ(second.ok(), c.opens) << "row " << row;
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << "row " << row;
    }
  }
}

// The conflict is over the file, whatever name reaches it, and ends when the holder closes.
TEST_F(FilesTest, ShareModesFollowTheFileAndEndWithTheHandle) {
  Write("a.txt", "abc");
  fs::create_hard_link(Path("a.txt"), Path("b.txt"));
  File holder = Open(Path("a.txt"), kReadWrite, 0, OPEN_EXISTING);
  ASSERT_TRUE(holder.ok());
  File other = OpenW(Path("b.txt"), kRead, kShareAll, OPEN_EXISTING);
  EXPECT_FALSE(other.ok());
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  holder.reset();
  File again = Open(Path("b.txt"), kRead, kShareAll, OPEN_EXISTING);
  EXPECT_TRUE(again.ok());
}

// An open refused for sharing leaves the file as it was: CREATE_ALWAYS does not empty it.
TEST_F(FilesTest, RefusedCreateAlwaysKeepsTheContent) {
  Write("k.txt", "keep me");
  File holder = Open(Path("k.txt"), kRead, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(holder.ok());
  File truncating = Open(Path("k.txt"), kReadWrite, kShareAll, CREATE_ALWAYS);
  EXPECT_FALSE(truncating.ok());
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadAll(holder.get()), "keep me");
}

// ---- Transfer -------------------------------------------------------------------------------

// Reading and writing move the pointer and report the count; at the end a read succeeds with 0.
TEST_F(FilesTest, ReadAndWriteTransferAtThePointer) {
  File f = Open(Path("t.bin"), kReadWrite, 0, CREATE_ALWAYS);
  ASSERT_TRUE(f.ok());
  DWORD n = 99;
  ASSERT_TRUE(WriteFile(f.get(), "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  n = 99;
  ASSERT_TRUE(ReadFile(f.get(), nullptr, 0, &n, nullptr));  // nothing asked, nothing done
  EXPECT_EQ(n, 0u);
  char buffer[32] = {};
  n = 99;
  ASSERT_TRUE(ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u) << "at the end";
  ASSERT_EQ(SetFilePointer(f.get(), 6, nullptr, FILE_BEGIN), 6u);
  ASSERT_TRUE(ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "world");
  ASSERT_EQ(SetFilePointer(f.get(), 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(WriteFile(f.get(), "J", 1, &n, nullptr));
  EXPECT_EQ(SetFilePointer(f.get(), 0, nullptr, FILE_CURRENT), 1u);
  SetFilePointer(f.get(), 0, nullptr, FILE_BEGIN);
  EXPECT_EQ(ReadAll(f.get()), "Jello world");
}

// A handle without the access, handle 0 and a closed handle fail with the codes Windows gives.
TEST_F(FilesTest, AccessAndBadHandles) {
  Write("a.txt", "abc");
  File reader = Open(Path("a.txt"), kRead, kShareAll, OPEN_EXISTING);
  File writer = Open(Path("a.txt"), kWrite, kShareAll, OPEN_EXISTING);
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE(writer.ok());
  char c;
  DWORD n = 99;
  EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  n = 99;
  EXPECT_FALSE(ReadFile(writer.get(), &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  // Windows documents ERROR_ACCESS_DENIED here; Wine answers ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetEndOfFile(reader.get()));
  EXPECT_EQ(fs::file_size(Path("a.txt")), 3u);

  HANDLE closed =
      CreateFileA(A("a.txt").c_str(), kRead, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  for (HANDLE bad : {HANDLE(nullptr), closed}) {
    n = 99;
    EXPECT_FALSE(ReadFile(bad, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(bad, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEndOfFile(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// A handle opened for reading alone neither cuts nor extends its file, whatever the disposition
// that opened it: CREATE_ALWAYS and OPEN_ALWAYS open for reading as the others do.
TEST_F(FilesTest, SetEndOfFileNeedsWriteAccessWhateverTheDisposition) {
  for (DWORD disposition :
       {DWORD(CREATE_NEW), DWORD(CREATE_ALWAYS), DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS)}) {
    SCOPED_TRACE(disposition);
    const std::string name = "end" + std::to_string(disposition) + ".bin";
    if (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS) Write(name, "abc");
    const uintmax_t size = fs::exists(Path(name)) ? fs::file_size(Path(name)) : 0;
    File f = Open(Path(name), kRead, kShareAll, disposition);
    ASSERT_TRUE(f.ok()) << GetLastError();
    for (LONG at : {LONG(100), LONG(1)}) {
      SetFilePointer(f.get(), at, nullptr, FILE_BEGIN);
      SetLastError(0);
      const BOOL set = SetEndOfFile(f.get());
      const DWORD error = GetLastError();
      auto refused = [&] {
        EXPECT_FALSE(set) << at;
        EXPECT_EQ(fs::file_size(Path(name)), size) << at;
      };
      if (disposition == CREATE_ALWAYS) {
        todoWine(
            "Wine checks no access here and answers through the Unix file, which it opened "
            "for writing to empty it",
            refused);
      } else {
        refused();
      }
      todoWine("Wine answers ERROR_INVALID_PARAMETER where Windows documents ERROR_ACCESS_DENIED",
               [&] { EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED)) << at; });
    }
  }
}

// SetEndOfFile cuts the file at the pointer, or extends it with zeros.
TEST_F(FilesTest, SetEndOfFileCutsAndExtends) {
  File f = Open(Path("e.bin"), kReadWrite, 0, CREATE_ALWAYS);
  DWORD n;
  ASSERT_TRUE(WriteFile(f.get(), "0123456789", 10, &n, nullptr));
  SetFilePointer(f.get(), 4, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(f.get()));
  EXPECT_EQ(GetFileSize(f.get(), nullptr), 4u);
  EXPECT_EQ(SetFilePointer(f.get(), 0, nullptr, FILE_CURRENT), 4u) << "the pointer stays";
  SetFilePointer(f.get(), 1 << 20, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(f.get()));
  EXPECT_EQ(GetFileSize(f.get(), nullptr), 1u << 20);
  SetFilePointer(f.get(), 0, nullptr, FILE_BEGIN);
  std::string all = ReadAll(f.get());
  ASSERT_EQ(all.size(), 1u << 20);
  EXPECT_EQ(all.substr(0, 4), "0123");
  EXPECT_EQ(all.find_first_not_of('\0', 4), std::string::npos);
}

// Threads may open, use and close handles at once.
TEST_F(FilesTest, HandlesFromManyThreads) {
  Write("shared.txt", "abc");
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        File f = Open(Path("shared.txt"), kRead, FILE_SHARE_READ, OPEN_EXISTING);
        char buffer[4];
        DWORD n = 0;
        if (!f.ok() || !ReadFile(f.get(), buffer, 4, &n, nullptr) || n != 3) ++failures[t];
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

#ifndef _WIN32
// A handle closed while another thread still reads through it: each read answers the bytes of
// its own file or ERROR_INVALID_HANDLE, never those of a file opened since, though that may
// be given the closed handle's descriptor: the value is not handed out again soon, and the
// descriptor closes once no call uses it. (Windows may give the same value out again at once,
// so this is the layer's own promise.)
TEST_F(FilesTest, AClosedHandleNeverReachesAFileOpenedSince) {
  Write("mine.txt", std::string(64, 'm'));
  Write("other.txt", std::string(64, 'o'));
  for (int round = 0; round < 40; ++round) {
    HANDLE mine =
        CreateFileA(A("mine.txt").c_str(), kRead, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    int wrong = 0;
    std::thread reader([&] {
      for (int i = 0; i < 2000; ++i) {
        char c = 0;
        DWORD n = 0;
        if (ReadFile(mine, &c, 1, &n, nullptr) && n == 1 && c != 'm') ++wrong;
        if (n == 1) SetFilePointer(mine, 0, nullptr, FILE_BEGIN);
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 8)));
    ASSERT_TRUE(CloseHandle(mine));
    std::vector<File> others;
    for (int i = 0; i < 16; ++i)
      others.push_back(Open(Path("other.txt"), kRead, kShareAll, OPEN_EXISTING));
    reader.join();
    EXPECT_EQ(wrong, 0) << "round " << round;
  }
}

// A closed handle stays invalid while its slot serves the files opened after it, as each of
// thousands of opens and closes may take it again: every call answers ERROR_INVALID_HANDLE,
// never the size or bytes of the file open in its slot.
TEST_F(FilesTest, AStaleHandleStaysInvalidWhenItsSlotIsTakenAgain) {
  Write("mine.txt", "m");
  Write("other.txt", std::string(64, 'o'));
  HANDLE stale =
      CreateFileA(A("mine.txt").c_str(), kRead, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(stale, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(stale));
  int answered = 0;
  for (int i = 0; i < 10000 && answered == 0; ++i) {
    File other = Open(Path("other.txt"), kRead, kShareAll, OPEN_EXISTING);
    ASSERT_TRUE(other.ok());
    SetLastError(0);
    char c = 0;
    DWORD n = 0;
    if (GetFileSize(stale, nullptr) != INVALID_FILE_SIZE || GetLastError() != ERROR_INVALID_HANDLE)
      answered = i + 1;
    if (ReadFile(stale, &c, 1, &n, nullptr) || GetLastError() != ERROR_INVALID_HANDLE)
      answered = i + 1;
  }
  EXPECT_EQ(answered, 0) << "the closed handle reached the file of open number " << answered;
}
#endif

#ifndef _WIN32
// OPEN_ALWAYS opens or creates, never "not found", while another thread removes the file and
// makes it again (as Windows' FILE_OPEN_IF): 20,000 opens, none of them refused.
TEST_F(FilesTest, OpenAlwaysNeverFindsNothing) {
  const std::string path = A("flicker.txt");
  std::atomic<bool> stop{false};
  std::thread flicker([&] {
    while (!stop) {
      unlink(path.c_str());
      int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0666);
      if (fd >= 0) close(fd);
    }
  });
  int refused = 0;
  DWORD last = 0;
  for (int i = 0; i < 20000; ++i) {
    File f = Open(Path("flicker.txt"), kRead, kShareAll, OPEN_ALWAYS);
    if (!f.ok()) {
      ++refused;
      last = GetLastError();
    }
  }
  stop = true;
  flicker.join();
  EXPECT_EQ(refused, 0) << "last error " << last;
}
#endif

// ---- Neither file nor folder ----------------------------------------------------------------
using SpecialFilesTest = PlatformTest;

constexpr DWORD kCantAccessFile = 1920;  // ERROR_CANT_ACCESS_FILE

// `path` is opened in no way, 8-bit or wide, and no open waits (ERROR_CANT_ACCESS_FILE).
void ExpectNeverOpened(const std::string& path) {
  struct Way {
    DWORD access, disposition;
  } ways[] = {{kRead, OPEN_EXISTING}, {kReadWrite, OPEN_EXISTING}, {kWrite, OPEN_EXISTING},
              {kRead, OPEN_ALWAYS},   {kReadWrite, CREATE_ALWAYS}, {kWrite, TRUNCATE_EXISTING}};
  for (const Way& way : ways)
    for (bool wide : {false, true}) {
      auto opened = std::make_shared<std::pair<bool, DWORD>>(true, 0);
      bool ended = Within(std::chrono::seconds(10), [=] {
        File f = wide ? OpenW(path, way.access, kShareAll, way.disposition)
                      : Open(path, way.access, kShareAll, way.disposition);
        *opened = {f.ok(), GetLastError()};
      });
      ASSERT_TRUE(ended) << "the open of " << path << " blocks";
      EXPECT_FALSE(opened->first) << way.access << " " << way.disposition;
      EXPECT_EQ(opened->second, kCantAccessFile) << way.access << " " << way.disposition;
    }
}

#ifndef _WIN32
// A FIFO with a writer and data in it: still refused, and the data stays for its reader.
void ExpectFifoDataKept(const std::string& fifo) {
  int both = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // reader and writer at once: no wait
  ASSERT_GE(both, 0);
  ASSERT_EQ(write(both, "data", 4), 4);
  bool ended = Within(std::chrono::seconds(10), [fifo] {
    File f = Open(fifo, kRead, kShareAll, OPEN_EXISTING);
    EXPECT_FALSE(f.ok());
  });
  EXPECT_TRUE(ended) << "the open of a FIFO with a writer blocks";
  char back[8] = {};
  EXPECT_EQ(read(both, back, sizeof back), 4);
  EXPECT_EQ(std::string(back), "data");
  close(both);
}
#endif

// FIFOs, sockets and devices are what Windows shows as
// the reparse points of its Linux subsystem: listed and queried as such, of size 0, and never
// opened (ERROR_CANT_ACCESS_FILE), in any way, without waiting for a writer or a reader; the
// entry stays what it was, and nothing is taken from a FIFO that holds data.
TEST_F(SpecialFilesTest, NeitherFileNorFolderIsOpened) {
  fs::path unix = UnixFixture();
  ASSERT_FALSE(unix.empty());
  struct Case {
    fs::path path;
    DWORD tag;
  };
  std::vector<Case> cases = {{unix / "special" / "fifo", 0x80000024},     // IO_REPARSE_TAG_LX_FIFO
                             {unix / "special" / "socket", 0x80000023}};  // IO_REPARSE_TAG_AF_UNIX
  // The fixture's own devices, which only root can make (in a container perhaps not even
  // root): without them only the FIFO and the socket are tried.
  std::error_code ec;
  if (fs::is_character_file(unix / "special" / "chr", ec) &&
      fs::is_block_file(unix / "special" / "blk", ec)) {
    cases.push_back({unix / "special" / "chr", 0x80000025});  // IO_REPARSE_TAG_LX_CHR
    cases.push_back({unix / "special" / "blk", 0x80000026});  // IO_REPARSE_TAG_LX_BLK
  } else {
    std::printf("[ NOTE ] no device rows: this user cannot make a device node\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const fs::file_type kind = fs::symlink_status(c.path).type();
    todoWine(
        "Wine shows a FIFO, socket or device as a plain file; Windows shows them as reparse "
        "points of its Linux subsystem",
        [&] {
          const DWORD attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
          EXPECT_EQ(GetFileAttributesA(Narrow(c.path).c_str()) & ~FILE_ATTRIBUTE_READONLY,
                    attributes);
          DWORD error;
          std::vector<Entry> exact = FindAll(Narrow(c.path), &error);
          ASSERT_EQ(exact.size(), 1u);
          EXPECT_EQ(exact[0].attributes & ~FILE_ATTRIBUTE_READONLY, attributes);
          EXPECT_EQ(exact[0].size, 0u);
          EXPECT_EQ(exact[0].tag, c.tag);
          DWORD high = 0;
          EXPECT_EQ(GetCompressedFileSizeA(Narrow(c.path).c_str(), &high), INVALID_FILE_SIZE);
          EXPECT_EQ(GetLastError(), kCantAccessFile);
        });
    // Not under Wine: it opens a FIFO, and would wait for a writer, and an open that empties or
    // creates would replace the entries of the setup step, which every row under Wine shares.
    if (!underWine()) ExpectNeverOpened(Narrow(c.path));
    EXPECT_EQ(fs::symlink_status(c.path).type(), kind);
  }
#ifndef _WIN32
  ExpectFifoDataKept((unix / "special" / "fifo").string());
#endif
}

// ---- Permissions and other processes --------------------------------------------------------
// These rows run again as an unprivileged user (scripts/test): as root no denial is seen.
using PermissionsTest = PlatformTest;

// A file no one may write (FILE_ATTRIBUTE_READONLY) is opened neither for writing nor to be
// emptied, by anyone, root included: ERROR_ACCESS_DENIED, and the file keeps its content.
// Reading it is allowed.
TEST_F(PermissionsTest, AReadOnlyFileIsNotOpenedForWriting) {
  Write("ro.txt", "keep");
  fs::permissions(Path("ro.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(GetFileAttributesA(A("ro.txt").c_str()),
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  struct Case {
    DWORD access, disposition;
  } cases[] = {{kWrite, OPEN_EXISTING},   {kReadWrite, OPEN_EXISTING},
               {kReadWrite, OPEN_ALWAYS}, {kReadWrite, CREATE_ALWAYS},
               {kRead, CREATE_ALWAYS},    {kWrite, TRUNCATE_EXISTING}};
  auto refused = [&] {
    for (const Case& c : cases)
      for (bool wide : {false, true}) {
        SetLastError(0);
        File f = wide ? OpenW(Path("ro.txt"), c.access, kShareAll, c.disposition)
                      : Open(Path("ro.txt"), c.access, kShareAll, c.disposition);
        EXPECT_FALSE(f.ok()) << c.access << " " << c.disposition << " wide " << wide;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.access << " " << c.disposition;
      }
    File reader = Open(Path("ro.txt"), kRead, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(ReadAll(reader.get()), "keep");
  };
  if (Privileged()) {
    todoWine(
        "Wine lets root open a read-only file for writing (and empty it); Windows refuses "
        "everyone",
        refused);
  } else {
    refused();
  }
}

// A file that cannot be read is not opened for reading (ERROR_ACCESS_DENIED); its attributes
// can still be had.
TEST_F(PermissionsTest, AFileThatCannotBeRead) {
  if (Privileged()) GTEST_SKIP() << "root reads every file";
  fs::path unix = UnixFixture();
  ASSERT_FALSE(unix.empty());
  fs::path file = unix / "denied" / "unreadable";
  for (bool wide : {false, true}) {
    File f = wide ? OpenW(file, kRead, kShareAll, OPEN_EXISTING)
                  : Open(file, kRead, kShareAll, OPEN_EXISTING);
    EXPECT_FALSE(f.ok());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(GetFileAttributesA(Narrow(file).c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

// Share modes hold across processes: while another process holds the file, an open here
// succeeds exactly where Windows lets it (the rules of ShareModes), and the other way round; a
// refused CREATE_ALWAYS leaves the content; once the holder is gone, the file opens.
TEST_F(PermissionsTest, ShareModesHoldAcrossProcesses) {
  struct Side {
    DWORD access, share;
  };
  struct Case {
    Side holder, here;
    DWORD disposition;  // of the open here
    bool opens;
  } cases[] = {
      {{kReadWrite, 0}, {kRead, kShareAll}, OPEN_EXISTING, false},
      {{kReadWrite, 0}, {kReadWrite, kShareAll}, OPEN_EXISTING, false},
      {{kReadWrite, 0}, {kReadWrite, kShareAll}, CREATE_ALWAYS, false},
      {{kReadWrite, 0}, {0, 0}, OPEN_EXISTING, true},
      {{kRead, FILE_SHARE_READ}, {kRead, FILE_SHARE_READ}, OPEN_EXISTING, true},
      {{kRead, FILE_SHARE_READ}, {kReadWrite, FILE_SHARE_READ}, OPEN_EXISTING, false},
      {{kRead, FILE_SHARE_READ}, {kRead, 0}, OPEN_EXISTING, false},
      {{kRead, kShareAll}, {kWrite, kShareAll}, OPEN_EXISTING, true},
      {{kWrite, FILE_SHARE_WRITE}, {kRead, kShareAll}, OPEN_EXISTING, false},
      {{kWrite, kShareAll}, {kWrite, kShareAll}, OPEN_EXISTING, true},
      {{kWrite, kShareAll}, {kRead, FILE_SHARE_READ}, OPEN_EXISTING, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    ++row;
    Write("s.txt", "abc");
    Holder holder(dir_, Path("s.txt"), c.holder.access, c.holder.share);
    ASSERT_TRUE(holder.ready()) << "row " << row << ": the other process did not start";
    ASSERT_TRUE(holder.opened()) << "row " << row << ": error " << holder.error();
    SetLastError(0);
    File here = Open(Path("s.txt"), c.here.access, c.here.share, c.disposition);
    EXPECT_EQ(here.ok(), c.opens) << "row " << row;
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << "row " << row;
      EXPECT_EQ(fs::file_size(Path("s.txt")), 3u) << "row " << row << ": emptied";
    }
    here.reset();
    holder.release();
    File after = Open(Path("s.txt"), c.here.access, c.here.share, OPEN_EXISTING);
    EXPECT_TRUE(after.ok()) << "row " << row << ": the holder's share modes outlived it";
  }
  // The other way round: this process holds, the other is refused.
  Write("t.txt", "abc");
  File mine = Open(Path("t.txt"), kReadWrite, 0, OPEN_EXISTING);
  ASSERT_TRUE(mine.ok());
  Holder other(dir_, Path("t.txt"), kRead, kShareAll);
  ASSERT_TRUE(other.ready());
  EXPECT_FALSE(other.opened());
  EXPECT_EQ(other.error(), ERROR_SHARING_VIOLATION);
}

}  // namespace
}  // namespace qvk::conformance
