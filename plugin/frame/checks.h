// What the plug-in's own code rules out, stated where a line relies on it: ALWAYS(X) holds a
// condition that is true whenever the code around it is right, NEVER(X) one that is then false.
// The guard stays in the product, so that a caller that errs meets a refusal rather than a wild
// read, but no host and no system can make the other side happen: a caller of the plug-in's own
// has already ruled it out, or a Windows call's contract does.
//
// The build chooses one of three forms for every source (QVK_CHECK_FORM, which
// plugin/CMakeLists.txt always sets):
//   plain     the condition as it is written: the DLL and every release build, where nothing
//             is imported for it;
//   asserted  the condition, and a Debug build stops at the first that does not hold (assert),
//             so that the suites, under the sanitizers, show it;
//   constant  ALWAYS true and NEVER false: the coverage build compiles no branch that no test
//             can take, so its figures count every branch a test can reach, and no other.
// A condition is evaluated once in the first two forms and not at all in the third: it has no
// effect of its own.
#pragma once

#include <assert.h>

#define ALWAYS(X) QVK_CHECK_IN(QVK_ALWAYS, QVK_CHECK_FORM)(X)
#define NEVER(X) QVK_CHECK_IN(QVK_NEVER, QVK_CHECK_FORM)(X)

#define QVK_CHECK_IN(check, form) QVK_CHECK_JOIN(check, form)  // form expanded first
#define QVK_CHECK_JOIN(check, form) check##_##form

#define QVK_ALWAYS_plain(X) (static_cast<bool>(X))
#define QVK_NEVER_plain(X) (static_cast<bool>(X))
#define QVK_ALWAYS_asserted(X) ((X) ? true : (assert(!"ALWAYS " #X), false))
#define QVK_NEVER_asserted(X) ((X) ? (assert(!"NEVER " #X), true) : false)
#define QVK_ALWAYS_constant(X) (sizeof(X) != 0)  // X unevaluated, its names still used
#define QVK_NEVER_constant(X) (sizeof(X) == 0)
