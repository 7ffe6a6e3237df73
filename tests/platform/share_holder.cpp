// The other process of the conformance suite's share-mode rows, for both builds:
//
//   platform_share_holder FILE ACCESS SHARE READY RELEASE
//
// opens FILE with CreateFileA (the access and share mode as decimal numbers, OPEN_EXISTING),
// writes "<opened 0 or 1> <last error>" to READY once it has tried, holds the handle until
// RELEASE exists (a minute at most, so that it never outlives a failed test for long), closes
// it and exits.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win32.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  namespace fs = std::filesystem;
  DWORD access = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  DWORD share = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
  HANDLE file = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD error = GetLastError();
  bool opened = file != INVALID_HANDLE_VALUE;
  fs::path ready = argv[4], partial = ready;
  partial += ".partial";
  std::ofstream(partial) << (opened ? 1 : 0) << ' ' << error << '\n';
  fs::rename(partial, ready);  // seen whole or not at all
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (!fs::exists(argv[5], ec) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (opened) CloseHandle(file);
  return 0;
}
