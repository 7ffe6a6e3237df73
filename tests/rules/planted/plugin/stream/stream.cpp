// Planted: a subsystem breaks its rules; the lines marked "kept" break none.
#include "plugin/stream/stream.h"

#include "../dirsize/walk.h"         // breach: the same, by a relative path
#include "platform/win32_calls.def"  // breach: only the call table expands the list
#include "plugin/dirsize/walk.h"     // breach: a subsystem includes no other subsystem
#include QVK_HEADER                  // breach: an include names its header

HANDLE Open(LPCWSTR name) {
  HANDLE kept = os.CreateFileW(name, 0, 0, nullptr, 3, 0, nullptr);  // kept
  const Win32Calls* table = &os;
  table->GetTickCount();                                      // kept
  CreateFileWFunction typed = 0;                              // kept: a type, not a call
  const char* text = "CreateFileW(name) and GetTickCount()";  // kept: a string
  const char quote = '"';                                     // kept
  long many = 1'000'000;                                      // kept: a digit separator
  /* kept: CreateFileW(name) in a comment */
  DWORD ticks = GetTickCount();  // breach: a Windows call, directly
  HANDLE other = ::CreateFileW(name, 0, 0, nullptr, 3, 0, nullptr);      // breach
  auto pointer = &CreateFileW;                                           // breach
  HANDLE narrow = CreateFile(name, 0, 0, nullptr, 3, 0, nullptr);        // breach: CreateFileW's
  auto sleep = os.GetProcAddress(os.LoadLibraryA("KERNEL32"), "Sleep");  // breach: not listed
  auto kernel = os.GetProcAddress(nullptr, "CreateFileW");               // kept
  const char* raw = R"x(GetTickCount() "quoted" )x";                     // kept
  static const char* kName = "MoveFileW";                                // kept: a string
  HMODULE k = os.LoadLibraryA("KERNEL32");                               // kept
  auto moved = os.GetProcAddress(k, kName);  // breach: a name no reader of the source can check
  if (!kept) return nullptr;                 // GCOVR_EXCL_BR_LINE: breach, a marker
  const char* marker = "GCOVR_EXCL_LINE";    // breach: gcovr reads a literal's marker too
  return kept;
}
