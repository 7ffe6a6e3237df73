// What the conformance suite's fixture does differently on each build: platform_fixture_posix.cpp
// natively, platform_fixture_windows.cpp in the Windows build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qvk::conformance {

std::filesystem::path HolderProgram();  // platform_share_holder beside this program
// Starts `program` with the arguments `argv` (its own name first, ending in nullptr); answers
// the process, -1 when it did not start.
intptr_t StartHolder(const std::string& program, const char* const argv[]);
void AwaitHolder(intptr_t process);  // until it ends

// Natively, marks `file` compressed (the Linux inode flag); answers whether the file system
// keeps the flag. Never on Windows, where Wine can mark no file compressed.
bool MarkCompressed(const std::filesystem::path& file);

}  // namespace qvk::conformance
