// A DLL that breaks every rule the DLL check (tests/rules/check_dll.py) enforces, so that the
// check is seen to report each breach (frame_dll_exports_imports_self_check). Never shipped,
// never loaded.
#include <windows.h>

extern "C" __declspec(dllexport) int REALPluginMain() { return 0; }

// A second export, which imports a KERNEL32 function that is on no list.
extern "C" __declspec(dllexport) int PlantedBeep() { return Beep(440, 10); }

// An import from a DLL beside KERNEL32 and msvcrt.
extern "C" __declspec(dllexport) int PlantedUser() { return MessageBeep(0); }
