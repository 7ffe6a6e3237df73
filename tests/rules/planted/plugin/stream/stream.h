// Planted: a subsystem's own header.
#pragma once
#include "plugin/frame/win32_calls.h"
