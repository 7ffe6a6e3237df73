// The Windows calls of the conformance suite natively: our layer's, with those it implements
// beside the plug-in's (SetLastError) and its account (platform/linux/layer.h). CMake shows this
// file as tests/platform/layer_calls.h in the native build.
#pragma once

#include "platform/linux/layer.h"
