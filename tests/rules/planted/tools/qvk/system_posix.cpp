// Planted: qvk's POSIX side reaching into the layer, which Windows builds do not have.
#include "platform/linux/internal.h"  // breach: the layer's own header
#include "platform/linux/layer.h"     // breach: the layer's own functions
#include "platform/shown_names.h"     // kept: the name rule holds on every system
#include "platform/win32.h"           // kept: <windows.h> on Windows
