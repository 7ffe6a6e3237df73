// Planted: the rows of the table.
#include "plugin/frame/win32_calls.h"
const Win32Calls os = {
#define QVK_WIN32_CALL(name, failure, error, path, result, parameters, arguments) \
  .name = [] parameters { return ::name arguments; },
#include "platform/win32_calls.def"
};
