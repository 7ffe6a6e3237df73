// Planted: a test that knows the plug-in's headers.
#include "../../plugin/stream/stream.h"  // breach: by a relative path
#include "host/host.h"                   // kept
