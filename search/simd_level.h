#pragma once
// The vector instructions the block searches use. SSE2 is part of every
// x86-64 CPU; AVX2 (with POPCNT and BMI1) is taken where the CPU has it, as
// decided once at run time, so one binary runs everywhere.

namespace mirvo {

enum class SimdLevel {
    plain,  // byte by byte: CPUs without SSE2
    sse2,
    avx2,
};

// The best level that this build and this CPU support.
SimdLevel bestSimdLevel();

}  // namespace mirvo
