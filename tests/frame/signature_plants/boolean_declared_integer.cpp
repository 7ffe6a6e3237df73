// A declaration edited from "write as Boolean" to "write as Integer", its handler unchanged.
#include "tests/frame/signature_plants/rows.h"

namespace planted {

MethodDefinition gMethods[] = {
    QVK_METHOD(OpenAsMegafile, "OpenAsMegafileQVK(write as Integer) as MegafileQVK"),
};

}  // namespace planted
