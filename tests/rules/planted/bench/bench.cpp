// Planted: a benchmark that knows the plug-in's headers.
#include "plugin/stream/stream.h"  // breach
