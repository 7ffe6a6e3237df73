// DirectorySizeQVK, the measurement of a folder tree: its class data. The walk that feeds it is
// in walk.h; the folderitem method that makes one is declared in frame/definitions.h.
#pragma once

#include "plugin/frame/records.h"

namespace qvk {

// The class data of DirectorySizeQVK, in the order of its fields.
struct DirectorySizeData {
  double PhysicalTotalSize;                // derived
  double LogicalTotalSize;                 // derived
  double VisiblePhysicalTotalSize;         // derived
  double VisibleLogicalTotalSize;          // derived
  double HiddenPhysicalTotalSize;          // derived
  double HiddenLogicalTotalSize;           // derived
  double PhysicalDataForkSize;             // derived
  double LogicalDataForkSize;              // derived
  double PhysicalResourceForkSize;         // derived
  double LogicalResourceForkSize;          // derived
  int32_t ItemCount;                       // derived
  int32_t FolderCount;                     // derived
  int32_t FilesCount;                      // derived
  int32_t HiddenItemCount;                 // derived
  int32_t VisibleItemCount;                // derived
  double VisiblePhysicalDataForkSize;      // copy of the logical sum after a complete walk
  double VisibleLogicalDataForkSize;       // raw: sizes of visible files
  double VisiblePhysicalResourceForkSize;  // 0 after every run
  double VisibleLogicalResourceForkSize;   // 0 after every run
  double HiddenPhysicalDataForkSize;       // copy of the logical sum after a complete walk
  double HiddenLogicalDataForkSize;        // raw: sizes of hidden files
  double HiddenPhysicalResourceForkSize;   // 0 after every run
  double HiddenLogicalResourceForkSize;    // 0 after every run
  uint8_t Cancel;                          // stop request, read before every entry
  REALfolderItem Directory;                // the folder of the last run, locked
  int32_t YieldTicks;                      // the run's yield interval in ticks
  uint8_t IgnoreHiddenFolderContent;       // setting: hidden folders are not entered
  int32_t LastYieldTick;                   // tick at the start or at the last yield
  int32_t HiddenFilesCount;                // raw
  int32_t HiddenFolderCount;               // raw
  int32_t VisibleFilesCount;               // raw
  int32_t VisibleFolderCount;              // raw
  uint8_t Running;                         // a run is under way; no property
};

}  // namespace qvk
