/*
 * Asks the CPU once, on the first call, and gives that answer from then on; builds for processors
 * other than x86 get plain.
 */
#include "search/simd_level.h"

namespace mirvo {

SimdLevel bestSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
    static const SimdLevel level = [] {
        __builtin_cpu_init();
        // AVX2 without POPCNT or BMI1 is not enough: such a CPU gets the lower level.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
            __builtin_cpu_supports("bmi")) {
            return SimdLevel::avx2;
        }
#if defined(__SSE2__)
        return SimdLevel::sse2;
#else
        return SimdLevel::plain;
#endif
    }();
    return level;
#else
    return SimdLevel::plain;
#endif
}

}  // namespace mirvo
