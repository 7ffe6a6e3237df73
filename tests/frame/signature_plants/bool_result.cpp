// A Boolean result answered as a C++ bool, which leaves the rest of EAX to chance.
#include "tests/frame/signature_plants/rows.h"

namespace planted {

MethodDefinition gMethods[] = {
    QVK_METHOD(VisibleAsBool, "Visible(index as integer) as boolean"),
};

}  // namespace planted
