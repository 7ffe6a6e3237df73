// A handler that takes the whole 32-bit word registered for a Boolean parameter.
#include "tests/frame/signature_plants/rows.h"

namespace planted {

MethodDefinition gMethods[] = {
    QVK_METHOD(OpenWithWord, "OpenAsMegafileQVK(write as Boolean) as MegafileQVK"),
};

}  // namespace planted
