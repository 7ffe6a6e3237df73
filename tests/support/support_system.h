// What the test support does differently on each build: support_posix.cpp and
// support_windows.cpp, one of which CMake builds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qvktest {

// UTF-8 text as a path (wide on Windows).
std::filesystem::path toPath(const std::string& utf8);

// UTF-8 text in the code page of the system's 8-bit calls, as the system itself converts it (the
// ANSI code page on Windows, UTF-8 in our layer); nullopt when the code page cannot hold it.
std::optional<std::string> inSystemCodePage(const std::string& utf8);

}  // namespace qvktest
