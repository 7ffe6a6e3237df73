// The five definitions the plug-in registers, in the order it registers them.
//
// Each class's definition and tables belong to its subsystem, which defines them at the bottom
// of its own source; the frame only gathers them here. The folderitem extension spans three
// subsystems, so it is the frame's own (frame/plugin.cpp) and names their handlers.
#pragma once

#include "plugin/frame/records.h"

namespace qvk {
extern ClassDefinition gMegafileDefinition;       // stream/stream.cpp
extern ClassDefinition gResStreamDefinition;      // stream/stream.cpp
extern ClassDefinition gDirectorySizeDefinition;  // dirsize/dirsize.cpp
extern ClassDefinition gFileListDefinition;       // filelist/filelist.cpp
extern ClassDefinition gFolderItemExtension;      // frame/plugin.cpp
}  // namespace qvk
