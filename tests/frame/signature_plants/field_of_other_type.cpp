// A Boolean direct field that is a 32-bit integer in the class data.
#include "tests/frame/signature_plants/rows.h"

namespace planted {

PropertyDefinition gProperties[] = {
    QVK_DIRECT_PROPERTY("Flag", "Boolean", Data, count),
};

}  // namespace planted
