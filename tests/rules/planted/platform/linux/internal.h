// Planted: the layer knows nothing above it.
#pragma once
#include "host/host.h"  // breach: the platform layer includes nothing but platform/
#include "platform/linux/layer.h"
inline int Kept() { return 0; }  // GCOVR_EXCL_LINE: kept, a marker outside plugin/
