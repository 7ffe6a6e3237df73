// The five definitions the plug-in registers, in the order it registers them, and the handlers
// of the folderitem extension.
//
// The frame declares here what the subsystems define, and includes no subsystem header. Each
// class's definition and tables belong to its subsystem, which defines them at the bottom of its
// own source. The folderitem extension spans three subsystems, so its table is the frame's own
// (frame/plugin.cpp) and names the handlers declared below.
#pragma once

#include "plugin/frame/records.h"

namespace qvk {

extern ClassDefinition gMegafileDefinition;       // stream/stream.cpp
extern ClassDefinition gResStreamDefinition;      // stream/stream.cpp
extern ClassDefinition gDirectorySizeDefinition;  // dirsize/dirsize.cpp
extern ClassDefinition gFileListDefinition;       // filelist/filelist.cpp
extern ClassDefinition gFolderItemExtension;      // frame/plugin.cpp

// ---- The folderitem handlers ------------------------------------------------------------------

// stream/open.cpp: a new stream on the item's file, nil when none can be had.
REALobject folderitem_OpenAsMegafileQVK(REALfolderItem item, HostBoolean write);
REALobject folderitem_CreateMegafileQVK(REALfolderItem item, REALstring macType,
                                        REALstring macCreator);
REALobject folderitem_OpenAsResStreamQVK(REALfolderItem item, HostBoolean write);
REALobject folderitem_CreateResStreamQVK(REALfolderItem item, REALstring macType,
                                         REALstring macCreator);

// dirsize/dirsize.cpp: a new measurement of the item's tree, nil when the run fails.
REALobject folderitem_CalculateDirectorySizeQVK(REALfolderItem item, HostBoolean recursive,
                                                int32_t ticks);

// filefacts/filefacts.cpp: facts about the item's file, 0 or false when there are none.
double folderitem_PhysicalFileDataLengthQVK(REALfolderItem item);
double folderitem_LogicalFileDataLengthQVK(REALfolderItem item);
double folderitem_PhysicalFileResLengthQVK(REALfolderItem item);
double folderitem_LogicalFileResLengthQVK(REALfolderItem item);
double folderitem_PhysicalFileTotalLengthQVK(REALfolderItem item);
double folderitem_LogicalFileTotalLengthQVK(REALfolderItem item);
BooleanResult folderitem_IsCompressedFileQVK(REALfolderItem item);
BooleanResult folderitem_IsEncryptedFileQVK(REALfolderItem item);
double folderitem_CompressedFileLengthQVK(REALfolderItem item);
void folderitem_DeleteResourceForkQVK(REALfolderItem item);
void folderitem_DeleteDataForkQVK(REALfolderItem item);

}  // namespace qvk
