// A Boolean property whose getter answers a Double.
#include "tests/frame/signature_plants/rows.h"

namespace planted {

PropertyDefinition gProperties[] = {
    QVK_PROPERTY("Flag", "Boolean", GetNumber, SetFlag),
};

}  // namespace planted
