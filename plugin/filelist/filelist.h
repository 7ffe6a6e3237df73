// FileListQVK, a snapshot of one folder's entries, and its per-index queries.
#pragma once

#include "platform/win32.h"
#include "plugin/frame/records.h"

namespace qvk {

// The record kept for one entry; both name forms inline, so filling allocates nothing.
struct FileListEntry {
  uint8_t Visible;                // 1 unless the entry carries the hidden attribute
  uint8_t Directory;              // 1 for a folder
  double PhysicalDataLength;      // a file's size; 0 for a folder
  double LogicalDataLength;       // the same
  double PhysicalResourceLength;  // 0
  double LogicalResourceLength;   // 0
  double CreationDate;            // seconds since 1904-01-01 00:00:00 UTC
  double ModificationDate;        // seconds since 1904-01-01 00:00:00 UTC
  char NarrowName[MAX_PATH];      // from the 8-bit search, NUL-terminated; zero otherwise
  WCHAR WideName[MAX_PATH];       // from the UTF-16 search, zero-terminated; zero otherwise
  uint8_t IsWide;                 // 1 when filled from the UTF-16 search
};

// The class data of FileListQVK. Count is host-visible and host code may assign it, so the
// number of records actually filled is kept apart in Filled: a member reads a record only
// below both.
struct FileListData {
  int32_t Capacity;        // entries the count pass found
  int32_t Count;           // records filled; the property Count
  FileListEntry* Entries;  // Capacity + 10 records in one zero-filled block, or null
  REALfolderItem Folder;   // the folder of the snapshot, locked; the property Folder
  int32_t Filled;          // records the fill pass filled; 0 without an array
};

}  // namespace qvk
