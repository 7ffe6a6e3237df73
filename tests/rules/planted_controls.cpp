// Test controls named wrong: the calls and host entries a test fails, counts or replaces are
// named by the enumerations made from their lists (host/platform_calls.h, host/host.h), so that
// a misspelled or unlisted name does not compile. As it stands the file compiles (the build
// makes it); the check `compiles` (check_compiles.py) builds it once for each `// plant:` line
// put in place, and each must stop the compiler at that line (listing planted_controls.txt).
#include "host/host.h"
#include "host/platform_calls.h"
#include "tests/support/calls.h"

namespace {
BOOL WINAPI Refused(HANDLE) { return FALSE; }
}  // namespace

void PlantedControls(host::Host& h) {
  host::Platform& p = h.platform();
  p.fail(host::Call::ReadFile, 1, ERROR_READ_FAULT);  // the names as they are
  p.failPath(host::Call::CreateFileW, "x", ERROR_ACCESS_DENIED);
  (void)p.calls(host::Call::ReadFile);
  h.failCall(host::Failable::REALBuildString, 1);
  qvktest::replace(QVK_CALL(CloseHandle), &Refused);
  // A name that is no call, or not one of the list (GetACP: the layer has it, the plug-in does
  // not call it); a name passed as a string; a replacement of another type.
  // plant: p.fail(host::Call::ReadFil, 1, ERROR_READ_FAULT);
  // plant: p.fail("ReadFile", 1, ERROR_READ_FAULT);
  // plant: p.failPath(host::Call::CreateFileWW, "x", ERROR_ACCESS_DENIED);
  // plant: (void)p.calls(host::Call::ReadFil);
  // plant: (void)p.calls("ReadFile");
  // plant: p.restore(host::Call::CloseHandel);
  // plant: h.failCall(host::Failable::REALBuildStrin, 1);
  // plant: h.failCall("REALBuildString", 1);
  // plant: qvktest::replace(QVK_CALL(CloseHandel), &Refused);
  // plant: qvktest::replace(QVK_CALL(GetACP), nullptr);
  // plant: qvktest::replace(QVK_CALL(ReadFile), &Refused);
}
