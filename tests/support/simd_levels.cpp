/*
 * Builds the list upwards from plain, taking any best level other than plain to include sse2.
 */
#include "support/simd_levels.h"

namespace mirvo {

std::vector<SimdLevel> levelsHere() {
    std::vector<SimdLevel> levels{SimdLevel::plain};
    if (bestSimdLevel() != SimdLevel::plain) levels.push_back(SimdLevel::sse2);
    if (bestSimdLevel() == SimdLevel::avx2) levels.push_back(SimdLevel::avx2);
    return levels;
}

}  // namespace mirvo
