// The native build's helpers for the driver: trees, the snapshot as a process, memory
// (posix_tools.cpp). Each answers an exit code.
#pragma once

#include <string>

namespace bench {

int MakeTree(const std::string& root, long files, long folders);
int MakeChain(const std::string& root, int depth);
int PrintSnapshot(const std::string& folder);
int PrintMemoryFigures(const std::string& data);
// The least a walk that reports what the find records hold can do: getdents64 and one statx
// an entry (the layer's mask) relative to the folder's descriptor, folders opened by name in
// their parent's; prints the files, folders and bytes.
int StatxWalk(const std::string& root);

}  // namespace bench
