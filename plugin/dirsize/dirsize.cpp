// DirectorySizeQVK: the run that resets, walks and derives, the object's members, and at the
// bottom its class definition and tables.
#include "plugin/dirsize/dirsize.h"

#include <stddef.h>

#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"

namespace qvk {
namespace {

DirectorySizeData* DataOf(REALobject instance) {
  return ClassDataOf<DirectorySizeData>(instance, gDirectorySizeDefinition);
}

void DirectorySizeQVK_Close(REALobject instance) { (void)DataOf(instance); }

bool DirectorySizeQVK_Update(REALobject instance, REALfolderItem folder, int32_t recursive,
                             int32_t ticks) {
  (void)instance; (void)folder; (void)recursive; (void)ticks;
  return false;
}

double DirectorySizeQVK_GetDoubleField(REALobject instance, intptr_t offset) {
  return *reinterpret_cast<double*>(reinterpret_cast<char*>(DataOf(instance)) + offset);
}

void DirectorySizeQVK_SetDoubleField(REALobject instance, intptr_t offset, double value) {
  *reinterpret_cast<double*>(reinterpret_cast<char*>(DataOf(instance)) + offset) = value;
}

}  // namespace

REALobject folderitem_CalculateDirectorySizeQVK(REALfolderItem item, int32_t recursive,
                                                int32_t ticks) {
  (void)item; (void)recursive; (void)ticks;
  return nullptr;
}

// ---- Tables ----

namespace {

#define QVK_DOUBLE(field)                                                                   \
  QVK_PROPERTY(#field, "Double", QVK_FN(DirectorySizeQVK_GetDoubleField),                   \
               QVK_FN(DirectorySizeQVK_SetDoubleField), offsetof(DirectorySizeData, field))
#define QVK_FIELD(field, type) QVK_DIRECT_PROPERTY(#field, type, offsetof(DirectorySizeData, field))

PropertyDefinition gDirectorySizeProperties[] = {
    QVK_DOUBLE(PhysicalDataForkSize),
    QVK_DOUBLE(LogicalDataForkSize),
    QVK_DOUBLE(PhysicalResourceForkSize),
    QVK_DOUBLE(LogicalResourceForkSize),
    QVK_DOUBLE(PhysicalTotalSize),
    QVK_DOUBLE(LogicalTotalSize),
    QVK_DOUBLE(HiddenPhysicalDataForkSize),
    QVK_DOUBLE(HiddenLogicalDataForkSize),
    QVK_DOUBLE(HiddenPhysicalResourceForkSize),
    QVK_DOUBLE(HiddenLogicalResourceForkSize),
    QVK_DOUBLE(HiddenPhysicalTotalSize),
    QVK_DOUBLE(HiddenLogicalTotalSize),
    QVK_DOUBLE(VisiblePhysicalDataForkSize),
    QVK_DOUBLE(VisibleLogicalDataForkSize),
    QVK_DOUBLE(VisiblePhysicalResourceForkSize),
    QVK_DOUBLE(VisibleLogicalResourceForkSize),
    QVK_DOUBLE(VisiblePhysicalTotalSize),
    QVK_DOUBLE(VisibleLogicalTotalSize),
    QVK_FIELD(Directory, "Folderitem"),
    QVK_FIELD(FolderCount, "Integer"),
    QVK_FIELD(ItemCount, "Integer"),
    QVK_FIELD(FilesCount, "Integer"),
    QVK_FIELD(Cancel, "Boolean"),
    QVK_FIELD(HiddenFolderCount, "Integer"),
    QVK_FIELD(HiddenItemCount, "Integer"),
    QVK_FIELD(HiddenFilesCount, "Integer"),
    QVK_FIELD(VisibleFolderCount, "Integer"),
    QVK_FIELD(VisibleItemCount, "Integer"),
    QVK_FIELD(VisibleFilesCount, "Integer"),
    QVK_FIELD(IgnoreHiddenFolderContent, "Boolean"),
};

#undef QVK_DOUBLE
#undef QVK_FIELD

MethodDefinition gDirectorySizeMethods[] = {
    QVK_METHOD(DirectorySizeQVK_Update,
               "Update(folder as folderitem, recursive as boolean, ticks as integer) as boolean"),
    QVK_METHOD(DirectorySizeQVK_Close, "Close"),
};

}  // namespace

ClassDefinition gDirectorySizeDefinition =
    QVK_CLASS("DirectorySizeQVK", nullptr, sizeof(DirectorySizeData), nullptr,
              QVK_FN(DirectorySizeQVK_Close), gDirectorySizeProperties,
              QVK_COUNT(gDirectorySizeProperties), gDirectorySizeMethods,
              QVK_COUNT(gDirectorySizeMethods));

}  // namespace qvk
