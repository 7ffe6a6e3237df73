// Planted: the declarations of the calls (the platform may use conditionals).
#pragma once
#if defined(_WIN32)
#include <windows.h>
#endif
