// Every row of the right form: the compiler takes them all.
#include "tests/frame/signature_plants/rows.h"

namespace planted {

MethodDefinition gMethods[] = {
    QVK_METHOD(OpenAsMegafile, "OpenAsMegafileQVK(write as Boolean) as MegafileQVK"),
    QVK_METHOD(OpenWithWord, "Open(count as integer) as MegafileQVK"),
    QVK_METHOD(Visible, "Visible(index as integer) as boolean"),
};
PropertyDefinition gProperties[] = {
    QVK_PROPERTY("Flag", "Boolean", GetFlag, SetFlag),
    QVK_READ_ONLY_PROPERTY("Number", "Double", GetNumber),
    QVK_DIRECT_PROPERTY("Field", "Boolean", Data, flag),
    QVK_DIRECT_PROPERTY("Count", "Integer", Data, count),
};

}  // namespace planted
