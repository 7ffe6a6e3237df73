// Planted objects for the objects check's own test (rules_objects_self_check): compiled, never
// linked. This one makes Windows calls by itself, not through the table.
#include "platform/win32.h"

DWORD PlantedTicks() { return GetTickCount(); }  // a call of the list, made directly

#if defined(_WIN32)
void PlantedSleep() { Sleep(0); }  // a function of <windows.h> that is in no list
#endif
