// Planted objects for the objects check's own test: a call table that makes, beside a call of
// the list, one that is not in it.
#include "platform/win32.h"

DWORD PlantedTableRow() { return GetTickCount(); }  // a row of the list: the table's to make

#if defined(_WIN32)
void PlantedTableSleep() { Sleep(0); }  // of <windows.h>, not of the list
#else
extern "C" void** QvkImportSlot(const char* name);  // of the layer, not of the list
void** PlantedTableSlot() { return QvkImportSlot("GetTickCount"); }
#endif
