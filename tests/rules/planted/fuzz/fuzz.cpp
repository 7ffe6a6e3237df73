// Planted: a fuzz target that knows the plug-in's headers.
#include "plugin/frame/win32_calls.h"  // breach
