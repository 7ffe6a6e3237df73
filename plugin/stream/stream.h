// MegafileQVK, an unbuffered stream over one file handle: its class data.
//
// stream.cpp holds the stream's members and its class definitions; open.cpp the folderitem
// methods that open and create one (declared in frame/definitions.h), which hand an opened
// handle to a new instance.
#pragma once

#include "platform/win32.h"
#include "plugin/frame/records.h"

namespace qvk {

// The class data of MegafileQVK (and of its subclass ResStreamQVK).
struct StreamData {
  uint8_t CanWrite;      // opened for writing; reported, never consulted
  uint8_t NoCache;       // stored and reported; no effect
  uint8_t LittleEndian;  // byte order of the 16- and 32-bit forms
  HANDLE FileHandle;     // owned; 0 when there is none
};

// The class data of a MegafileQVK or ResStreamQVK instance.
StreamData* StreamDataOf(REALobject instance);

}  // namespace qvk
