#pragma once
// The vector levels a test can hold against the plain model. No GoogleTest
// in here: the fuzz targets link it too.

#include <vector>

#include "search/simd_level.h"

namespace mirvo {

// Every level this build and this CPU can run, plain first, so each vector
// path (its own block search and line count) is checked.
std::vector<SimdLevel> levelsHere();

}  // namespace mirvo
