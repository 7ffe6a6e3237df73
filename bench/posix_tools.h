// The native build's helpers for the driver: trees, the snapshot as a process, memory
// (posix_tools.cpp). Each answers an exit code.
#pragma once

#include <string>

namespace bench {

int MakeTree(const std::string& root, long files, long folders);
int MakeChain(const std::string& root, int depth);
int PrintSnapshot(const std::string& folder);
// Every file of `folder` opened through the folder item method, read for 4 KiB (Read) and
// closed, as a process: the open job, to be timed against cat of the same files.
int ReadEach(const std::string& folder);
int PrintMemoryFigures(const std::string& data);
// The walk floor (PlainWalk, bench.h) as a process: prints the files, folders and bytes.
int StatxWalk(const std::string& root);
// The file-list floor (PlainSnapshot) as a process: its passes and block, then each record
// printed as find -printf '%f %s %T@\n' does.
int PrintSnapshotFloor(const std::string& folder);

}  // namespace bench
