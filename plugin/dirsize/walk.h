// The folder walk behind DirectorySizeQVK (walk.cpp), and its clock.
#pragma once

#include "plugin/dirsize/dirsize.h"

namespace qvk {

constexpr int32_t kWalkComplete = 0;       // everything enumerated, or stopped on Cancel
constexpr int32_t kWalkNoPathBuffer = -1;  // a path buffer could not be allocated

// The clock of the walk: GetTickCount shifted right by 4 bits, a unit of 16 ms.
int32_t CurrentTick();

// Measures the folder `name` inside `parentPath` (the folder `parentPath` itself when `name`
// is empty) into the six raw figures of `data`, and its sub-folders when `recursive`. Answers
// kWalkComplete, kWalkNoPathBuffer, or the error code of the first folder below that could not
// be opened or listed to its end; every search and buffer is released on every way out.
int32_t WalkFolder(bool recursive, DirectorySizeData* data, const char* parentPath,
                   const char* name);

}  // namespace qvk
