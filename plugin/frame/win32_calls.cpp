// The rows of the Windows call table, each a plain function that makes one system call.
#include "plugin/frame/win32_calls.h"

namespace qvk {

const Win32Calls os = {
#define QVK_WIN32_CALL(name, failure, error, path, result, parameters, arguments) \
  .name = [] parameters { return ::name arguments; },
#include "platform/win32_calls.def"
};

}  // namespace qvk
