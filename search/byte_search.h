#pragma once
// Finding the first of two bytes in a block, in one pass: text mode looks for
// a carriage return or a Ctrl-Z at once, and most blocks hold neither.

#include "search/simd_level.h"

namespace mirvo {

// The first position in [begin, end) that holds `a` or `b`, or end. Reads
// nothing outside [begin, end).
const char* findEitherByte(const char* begin, const char* end, char a, char b,
                           SimdLevel level = bestSimdLevel());

}  // namespace mirvo
