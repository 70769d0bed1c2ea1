/*
 * Finds the first of two bytes by scanning in ever narrower steps: 64 bytes with AVX2, 16 with
 * SSE2, then one at a time. Each stage starts where the one before stopped, so a tail too short
 * for one step falls to the next. Builds without x86-64 and SSE2 use the byte loop alone. The
 * caller's level decides which vector code runs, so it must not exceed what the processor
 * supports.
 */
#include "search/byte_search.h"

#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define MIRVO_X86_VECTORS 1
#endif

namespace mirvo {
namespace {

#if defined(MIRVO_X86_VECTORS)

// Each loop returns the position found, or where it stopped for the next,
// narrower one.

const char* findEitherSse2(const char* at, const char* end, char a, char b) {
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    for (; end - at >= 16; at += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(x, wantA), _mm_cmpeq_epi8(x, wantB));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        // Bit 0 stands for the lowest address, so the lowest set bit is the first match. The count
        // is undefined for a zero mask.
        if (mask != 0) return at + __builtin_ctz(mask);
    }
    return at;
}

// 64 bytes a step, with one test for all of them.
__attribute__((target("avx2,bmi"))) const char* findEitherAvx2(const char* at, const char* end,
                                                               char a, char b) {
    const __m256i wantA = _mm256_set1_epi8(a);
    const __m256i wantB = _mm256_set1_epi8(b);
    for (; end - at >= 64; at += 64) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
        const __m256i low =
            _mm256_or_si256(_mm256_cmpeq_epi8(x, wantA), _mm256_cmpeq_epi8(x, wantB));
        const __m256i high =
            _mm256_or_si256(_mm256_cmpeq_epi8(y, wantA), _mm256_cmpeq_epi8(y, wantB));
        const __m256i any = _mm256_or_si256(low, high);
        if (!_mm256_testz_si256(any, any)) {
            // The inner casts to 32 bits stop a match in a half's last byte from sign-extending
            // over the upper bits. A match at byte 3 of the high half is bit 35.
            const std::uint64_t mask =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
                    << 32;
            return at + __builtin_ctzll(mask);
        }
    }
    return at;
}

// Tells a match from a mere stop, which look alike as pointers. The bounds test comes first
// because a stop may be at end.
bool holds(const char* at, const char* end, char a, char b) {
    return at < end && (*at == a || *at == b);
}

#endif

}  // namespace

const char* findEitherByte(const char* begin, const char* end, char a, char b, SimdLevel level) {
    const char* at = begin;
#if defined(MIRVO_X86_VECTORS)
    if (level == SimdLevel::avx2) {
        at = findEitherAvx2(at, end, a, b);
        if (holds(at, end, a, b)) return at;
    }
    if (level != SimdLevel::plain) {
        at = findEitherSse2(at, end, a, b);
        if (holds(at, end, a, b)) return at;
    }
#else
    (void)level;
#endif
    // Of a 100-byte block without a match, AVX2 takes 64 bytes, SSE2 32 and this loop the last 4.
    for (; at < end; ++at) {
        if (*at == a || *at == b) return at;
    }
    return end;
}

}  // namespace mirvo
