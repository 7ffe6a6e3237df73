// Typed replacements of the plug-in's Windows calls, over host::Platform (host/platform_calls.h).
//
// QVK_CALL(name) names a call of the list with the type of its real declaration (<windows.h> on
// Windows, our layer's platform/win32.h natively), so that a replacement of any other type, or
// a name that is not in the list, fails to compile:
//
//   qvktest::replace(QVK_CALL(GetTickCount), &SteppingClock);
//   HANDLE search = qvktest::original(QVK_CALL(FindFirstFileA))(pattern, found);
//
// Each acts on the current host (host::Host::current()).
#pragma once

#include <type_traits>

#include "host/host.h"
#include "host/platform_calls.h"
#include "platform/win32.h"

namespace qvktest {

// A Windows call of the plug-in: its name, and its function type (WINAPI included).
template <class Fn>
struct Call {
  host::Call call;
};

#define QVK_CALL(fn) (::qvktest::Call<decltype(&::fn)>{::host::Call::fn})

// `fn` takes the place of the call until restore(), or until the host goes.
template <class Fn>
void replace(Call<Fn> call, std::type_identity_t<Fn> fn) {
  host::Host::current().platform().replace(call.call, reinterpret_cast<void*>(fn));
}

template <class Fn>
void restore(Call<Fn> call) {
  host::Host::current().platform().restore(call.call);
}

// The system's function, for a replacement that passes the call on.
template <class Fn>
Fn original(Call<Fn> call) {
  return reinterpret_cast<Fn>(host::Host::current().platform().original(call.call));
}

}  // namespace qvktest
