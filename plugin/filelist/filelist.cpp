// FileListQVK: the snapshot of one folder, its per-index queries, and at the bottom its class
// definition and tables.
#include "plugin/filelist/filelist.h"

#include <stddef.h>

#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"
#include "plugin/frame/win32_calls.h"

namespace qvk {
namespace {

FileListData* DataOf(REALobject instance) {
  return ClassDataOf<FileListData>(instance, gFileListDefinition);
}

REALmemoryBlock FileListQVK_FSSpec(REALobject, int32_t) { return nullptr; }
REALmemoryBlock FileListQVK_FSRef(REALobject, int32_t) { return nullptr; }
REALmemoryBlock FileListQVK_HFSUniStr255(REALobject, int32_t) { return nullptr; }
REALstring FileListQVK_Creator(REALobject, int32_t) { return nullptr; }
REALstring FileListQVK_Type(REALobject, int32_t) { return nullptr; }
REALstring FileListQVK_Name(REALobject, int32_t) { return nullptr; }
REALstring FileListQVK_DisplayName(REALobject, int32_t) { return nullptr; }
bool FileListQVK_Visible(REALobject, int32_t) { return false; }
bool FileListQVK_Directory(REALobject, int32_t) { return false; }
REALfolderItem FileListQVK_Item(REALobject, int32_t) { return nullptr; }
double FileListQVK_PhysicalDataLength(REALobject, int32_t) { return 0; }
double FileListQVK_LogicalDataLength(REALobject, int32_t) { return 0; }
double FileListQVK_PhysicalResourceLength(REALobject, int32_t) { return 0; }
double FileListQVK_LogicalResourceLength(REALobject, int32_t) { return 0; }
void FileListQVK_Close(REALobject instance) { (void)DataOf(instance); }
void FileListQVK_ConstructWithFolder(REALobject, REALfolderItem) {}
void FileListQVK_Construct(REALobject) {}
double FileListQVK_CreationDate(REALobject, int32_t) { return 0; }
double FileListQVK_ModificationDate(REALobject, int32_t) { return 0; }

// ---- Tables ----

PropertyDefinition gFileListProperties[] = {
    QVK_DIRECT_PROPERTY("Folder", "Folderitem", offsetof(FileListData, Folder)),
    QVK_DIRECT_PROPERTY("Count", "Integer", offsetof(FileListData, Count)),
};

MethodDefinition gFileListMethods[] = {
    QVK_METHOD(FileListQVK_FSSpec, "FSSpec(index as integer) as memoryblock"),
    QVK_METHOD(FileListQVK_FSRef, "FSRef(index as integer) as memoryblock"),
    QVK_METHOD(FileListQVK_HFSUniStr255, "HFSUniStr255(index as integer) as memoryblock"),
    QVK_METHOD(FileListQVK_Creator, "Creator(index as integer) as string"),
    QVK_METHOD(FileListQVK_Type, "Type(index as integer) as string"),
    QVK_METHOD(FileListQVK_Name, "Name(index as integer) as string"),
    QVK_METHOD(FileListQVK_DisplayName, "DisplayName(index as integer) as string"),
    QVK_METHOD(FileListQVK_Visible, "Visible(index as integer) as boolean"),
    QVK_METHOD(FileListQVK_Directory, "Directory(index as integer) as boolean"),
    QVK_METHOD(FileListQVK_Item, "Item(index as integer) as folderitem"),
    QVK_METHOD(FileListQVK_PhysicalDataLength, "PhysicalDataLength(index as integer) as double"),
    QVK_METHOD(FileListQVK_LogicalDataLength, "LogicalDataLength(index as integer) as double"),
    QVK_METHOD(FileListQVK_PhysicalResourceLength, "PhysicalResourceLength(index as integer) as double"),
    QVK_METHOD(FileListQVK_LogicalResourceLength, "LogicalResourceLength(index as integer) as double"),
    QVK_METHOD(FileListQVK_Close, "Close"),
    QVK_METHOD(FileListQVK_ConstructWithFolder, "FileListQVK(folder as folderitem)"),
    QVK_METHOD(FileListQVK_Construct, "FileListQVK"),
    QVK_METHOD(FileListQVK_CreationDate, "CreationDate(index as integer) as double"),
    QVK_METHOD(FileListQVK_ModificationDate, "ModificationDate(index as integer) as double"),
};

}  // namespace

ClassDefinition gFileListDefinition =
    QVK_CLASS("FileListQVK", nullptr, sizeof(FileListData), nullptr, QVK_FN(FileListQVK_Close),
              gFileListProperties, QVK_COUNT(gFileListProperties), gFileListMethods,
              QVK_COUNT(gFileListMethods));

}  // namespace qvk
