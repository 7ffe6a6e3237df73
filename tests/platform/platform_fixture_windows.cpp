// The conformance suite's fixture on Windows (platform_system.h): wide paths, the Unix side
// through Wine's Z: drive, the second process through _spawnv.
#include <process.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/platform/platform_fixture.h"
#include "tests/platform/platform_system.h"

namespace qvk::conformance {

WString Wide(const fs::path& path) { return path.wstring(); }

void PlatformTest::SetLastWrite(const fs::path& path, int64_t unixSeconds) {
  HANDLE h = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint64_t ticks = static_cast<uint64_t>(unixSeconds) * kTicksPerSecond + 116444736000000000ull;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  ::CloseHandle(h);
}

void PlatformTest::NoteAccount() {}
void PlatformTest::CheckAccount() const {}

namespace {

// A Unix path as Wine's Z: drive shows it.
fs::path OnDriveZ(const char* unixPath) {
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return fs::path(path);
}

}  // namespace

fs::path PlatformTest::UnixFixture() {
  const char* unixPath = std::getenv("QVK_PLATFORM_UNIX");  // made by the setup step
  if (!unixPath || !underWine()) return {};
  return OnDriveZ(unixPath);
}

fs::path PlatformTest::MakeTimesFixture() {
  const char* unixPath = std::getenv("QVK_PLATFORM_TIMES");  // made by the setup step
  if (!unixPath || !underWine()) return {};
  return OnDriveZ(unixPath);
}

bool Privileged() {
  if (!underWine()) return false;
  std::ifstream status("Z:\\proc\\self\\status");  // of the Unix process Wine runs us in
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      long real = -1, effective = -1;
      fields >> real >> effective;
      return effective == 0;
    }
  return false;
}

fs::path HolderProgram() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  return fs::path(std::string(self, n)).parent_path() / "platform_share_holder.exe";
}

intptr_t StartHolder(const std::string& program, const char* const argv[]) {
  intptr_t process = -1;
  std::vector<std::string> quoted;  // the arguments become one command line
  for (const char* const* a = argv; *a; ++a) quoted.push_back("\"" + std::string(*a) + "\"");
  const char* line[] = {quoted[0].c_str(),
                        quoted[1].c_str(),
                        quoted[2].c_str(),
                        quoted[3].c_str(),
                        quoted[4].c_str(),
                        quoted[5].c_str(),
                        nullptr};
  for (int attempt = 0; attempt < 3 && process == -1; ++attempt) {  // a busy Wine may refuse
    process = _spawnv(_P_NOWAIT, program.c_str(), line);
    if (process == -1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return process;
}

bool MarkCompressed(const fs::path&) { return false; }

void AwaitHolder(intptr_t process) {
  int status;
  _cwait(&status, process, 0);
}

}  // namespace qvk::conformance
