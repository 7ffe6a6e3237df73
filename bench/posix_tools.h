// The native build's helpers for the driver: trees, the snapshot as a process, memory
// (posix_tools.cpp). Each answers an exit code.
#pragma once

#include <string>

namespace bench {

int MakeTree(const std::string& root, long files, long folders);
int MakeChain(const std::string& root, int depth);
int PrintSnapshot(const std::string& folder);
int PrintMemoryFigures(const std::string& data);

}  // namespace bench
