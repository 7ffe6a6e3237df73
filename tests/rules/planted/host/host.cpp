// Planted: host code that knows the plug-in's headers.
#include "host/host.h"

#include "platform/win32.h"        // kept: the host may see the calls' declarations
#include "plugin/frame/records.h"  // breach: host code includes nothing of the plug-in
#ifdef _WIN32                      // kept: conditionals are the plug-in's rule only
#endif
void Start() { CreateFileW(nullptr, 0, 0, nullptr, 3, 0, nullptr); }  // kept: host code
