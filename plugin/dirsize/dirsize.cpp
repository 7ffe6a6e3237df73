// DirectorySizeQVK: the run that resets, walks and derives, the object's members, and at the
// bottom its class definition and tables.
#include "plugin/dirsize/dirsize.h"

#include <stddef.h>

#include "plugin/dirsize/walk.h"
#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"

namespace qvk {
namespace {

DirectorySizeData* DataOf(REALobject instance) {
  return ClassDataOf<DirectorySizeData>(instance, gDirectorySizeDefinition);
}

// Releases the folder item the object holds; the field is cleared before the release.
void ReleaseDirectory(DirectorySizeData* data) {
  REALfolderItem held = data->Directory;
  data->Directory = nullptr;
  if (held) entry::REALUnlockObject(held);
}

// Every size and count back to 0 before a run; IgnoreHiddenFolderContent keeps its value.
void ResetFigures(DirectorySizeData* data) {
  double* doubles[] = {
      &data->PhysicalTotalSize,
      &data->LogicalTotalSize,
      &data->VisiblePhysicalTotalSize,
      &data->VisibleLogicalTotalSize,
      &data->HiddenPhysicalTotalSize,
      &data->HiddenLogicalTotalSize,
      &data->PhysicalDataForkSize,
      &data->LogicalDataForkSize,
      &data->PhysicalResourceForkSize,
      &data->LogicalResourceForkSize,
      &data->VisiblePhysicalDataForkSize,
      &data->VisibleLogicalDataForkSize,
      &data->VisiblePhysicalResourceForkSize,
      &data->VisibleLogicalResourceForkSize,
      &data->HiddenPhysicalDataForkSize,
      &data->HiddenLogicalDataForkSize,
      &data->HiddenPhysicalResourceForkSize,
      &data->HiddenLogicalResourceForkSize,
  };
  for (double* d : doubles) *d = 0;
  int32_t* counts[] = {
      &data->ItemCount,         &data->FolderCount,       &data->FilesCount,
      &data->HiddenItemCount,   &data->VisibleItemCount,  &data->HiddenFilesCount,
      &data->HiddenFolderCount, &data->VisibleFilesCount, &data->VisibleFolderCount,
  };
  for (int32_t* c : counts) *c = 0;
}

// Counts add in 32-bit two's complement, with no overflow test.
int32_t AddCounts(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The derived totals and counts, from the raw figures, in this order.
void DeriveTotals(DirectorySizeData* d) {
  d->VisiblePhysicalTotalSize = d->VisiblePhysicalResourceForkSize + d->VisiblePhysicalDataForkSize;
  d->VisibleLogicalTotalSize = d->VisibleLogicalResourceForkSize + d->VisibleLogicalDataForkSize;
  d->HiddenPhysicalTotalSize = d->HiddenPhysicalResourceForkSize + d->HiddenPhysicalDataForkSize;
  d->HiddenLogicalTotalSize = d->HiddenLogicalResourceForkSize + d->HiddenLogicalDataForkSize;
  d->PhysicalDataForkSize = d->VisiblePhysicalDataForkSize + d->HiddenPhysicalDataForkSize;
  d->PhysicalResourceForkSize =
      d->VisiblePhysicalResourceForkSize + d->HiddenPhysicalResourceForkSize;
  d->LogicalDataForkSize = d->VisibleLogicalDataForkSize + d->HiddenLogicalDataForkSize;
  d->LogicalResourceForkSize = d->VisibleLogicalResourceForkSize + d->HiddenLogicalResourceForkSize;
  d->PhysicalTotalSize = d->PhysicalResourceForkSize + d->PhysicalDataForkSize;
  d->LogicalTotalSize = d->LogicalResourceForkSize + d->LogicalDataForkSize;
  d->HiddenItemCount = AddCounts(d->HiddenFilesCount, d->HiddenFolderCount);
  d->VisibleItemCount = AddCounts(d->VisibleFilesCount, d->VisibleFolderCount);
  d->FilesCount = AddCounts(d->HiddenFilesCount, d->VisibleFilesCount);
  d->FolderCount = AddCounts(d->HiddenFolderCount, d->VisibleFolderCount);
  d->ItemCount = AddCounts(d->FilesCount, d->FolderCount);
}

// Resets the object, holds `folder` as Directory, walks it and derives the totals. Answers
// false when there is no folder or path, or when the walk failed (the figures then hold what
// was counted up to the failure); true when the walk was complete or stopped on Cancel. The
// walk works on its own path string, so host code that calls Close during a yield cannot take
// it away. A run asked for while the object's own run is under way (host code during a yield)
// answers false at once and changes nothing: the figures stay those of one walk.
bool ComputeDirectorySize(DirectorySizeData* data, REALfolderItem folder, bool recursive,
                          int32_t ticks) {
  if (data->Running) return false;
  data->Running = 1;
  data->Cancel = 0;
  data->YieldTicks = ticks;
  data->LastYieldTick = CurrentTick();
  ResetFigures(data);
  ReleaseDirectory(data);
  if (folder) {
    entry::REALLockObject(folder);
    data->Directory = folder;
  }
  bool succeeded = false;
  OwnedString path(NativePathOf(folder));
  if (path && WalkFolder(recursive, data, StringText(path.get()), "") == kWalkComplete) {
    data->VisiblePhysicalDataForkSize = data->VisibleLogicalDataForkSize;
    data->HiddenPhysicalDataForkSize = data->HiddenLogicalDataForkSize;
    succeeded = true;
  }
  path.reset();
  DeriveTotals(data);
  data->Running = 0;
  return succeeded;
}

// Close and the destructor: releases Directory; sizes, counts and settings stay. A second call
// does nothing.
void DirectorySizeQVK_Close(REALobject instance) { ReleaseDirectory(DataOf(instance)); }

// Runs a measurement on the object itself; false as ComputeDirectorySize answers it.
BooleanResult DirectorySizeQVK_Update(REALobject instance, REALfolderItem folder,
                                      HostBoolean recursive, int32_t ticks) {
  return Answer(ComputeDirectorySize(DataOf(instance), folder, IsTrue(recursive), ticks));
}

double DirectorySizeQVK_GetDoubleField(REALobject instance, intptr_t offset) {
  return *reinterpret_cast<double*>(reinterpret_cast<char*>(DataOf(instance)) + offset);
}

void DirectorySizeQVK_SetDoubleField(REALobject instance, intptr_t offset, double value) {
  *reinterpret_cast<double*>(reinterpret_cast<char*>(DataOf(instance)) + offset) = value;
}

}  // namespace

// A new DirectorySizeQVK measuring `item`; nil when no instance can be had or the run fails
// (the new object is then released).
REALobject folderitem_CalculateDirectorySizeQVK(REALfolderItem item, HostBoolean recursive,
                                                int32_t ticks) {
  OwnedObject result(entry::PluginNewInstance("DirectorySizeQVK"));
  if (!result) return nullptr;
  if (!ComputeDirectorySize(DataOf(result.get()), item, IsTrue(recursive), ticks)) return nullptr;
  return result.release();
}

// ---- Tables ----

namespace {

#define QVK_DOUBLE(field)                                                \
  QVK_SHARED_PROPERTY(#field, "Double", DirectorySizeQVK_GetDoubleField, \
                      DirectorySizeQVK_SetDoubleField, offsetof(DirectorySizeData, field))
#define QVK_FIELD(field, type) QVK_DIRECT_PROPERTY(#field, type, DirectorySizeData, field)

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

ClassDefinition gDirectorySizeDefinition = QVK_CLASS(
    "DirectorySizeQVK", nullptr, sizeof(DirectorySizeData), nullptr, QVK_FN(DirectorySizeQVK_Close),
    gDirectorySizeProperties, QVK_COUNT(gDirectorySizeProperties), gDirectorySizeMethods,
    QVK_COUNT(gDirectorySizeMethods));

}  // namespace qvk
