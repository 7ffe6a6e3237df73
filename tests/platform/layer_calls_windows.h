// The Windows calls of the conformance suite on Windows: <windows.h>, all of them. CMake shows
// this file as tests/platform/layer_calls.h in the Windows build.
#pragma once

#include "platform/win32.h"
