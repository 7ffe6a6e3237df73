// Planted: a plant of the compiler's check may include the records, and nothing else of the
// plug-in.
#include "plugin/frame/records.h"  // kept
#include "plugin/frame/strings.h"  // breach
