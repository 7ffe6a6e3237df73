// Planted: the call table, which alone expands the list.
#pragma once
#include "platform/win32.h"
struct Win32Calls {
#define QVK_WIN32_CALL(name, failure, error, path, result, parameters, arguments) \
  result(*name) parameters;
#include "platform/win32_calls.def"
};
extern const Win32Calls os;
