// Planted: the layer's hooks, which the plug-in must not see.
#pragma once
#include "platform/win32.h"
