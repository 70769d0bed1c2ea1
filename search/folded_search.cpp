#include "search/folded_search.h"

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define MIRVO_X86_VECTORS 1
#endif

namespace mirvo {
namespace {

// How common a byte is in text and source code, from 0 (rare) upwards; a
// rough ranking is all the choice of the checked positions needs.
constexpr std::array<std::uint8_t, 256> byteFrequency = [] {
    std::array<std::uint8_t, 256> rank{};
    for (int c = 0; c < 256; ++c)
        rank[c] = 1;
    const char* common = "zqjxkvbpygfwmucldrhsnioate";  // rising frequency
    std::uint8_t value = 40;
    for (const char* p = common; *p != '\0'; ++p, value = static_cast<std::uint8_t>(value + 8)) {
        rank[static_cast<unsigned char>(*p)] = value;
        rank[static_cast<unsigned char>(*p - 32)] = static_cast<std::uint8_t>(value / 2);
    }
    for (const char* p = "0123456789"; *p != '\0'; ++p)
        rank[static_cast<unsigned char>(*p)] = 60;
    for (const char* p = "_(),;=*./-{}\"'<>:[]&+#!|\\%"; *p != '\0'; ++p) {
        rank[static_cast<unsigned char>(*p)] = 90;
    }
    rank['\t'] = 150;
    rank['\n'] = 200;
    rank[' '] = 255;
    return rank;
}();

unsigned char foldedRank(char c) {
    // A letter of either case is looked for in both cases at once.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') return byteFrequency[u + 32];
    return byteFrequency[u];
}

bool matchesAt(const char* at, std::string_view needle) {
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (asciiUpper(at[i]) != needle[i]) return false;
    }
    return true;
}

#if defined(MIRVO_X86_VECTORS)

// What the vector loops compare: a haystack byte, with bit 5 set where the
// needle's byte is a letter (that turns 'A'..'Z' into 'a'..'z', and only
// those two bytes become it), must equal the wanted byte.
struct Anchor {
    std::size_t offset;
    char fold;
    char want;
};

Anchor anchorAt(std::string_view needle, std::size_t offset) {
    const char c = needle[offset];
    const bool letter = c >= 'A' && c <= 'Z';
    return {offset, letter ? '\x20' : '\0', letter ? static_cast<char>(c | 0x20) : c};
}

// Each vector loop looks at `width` positions a time while the farther
// anchor still lies inside the block, and leaves `from` where it stopped. It
// returns the match, `end` when there is none (a candidate lay past `last`),
// or nullptr when the rest is left to the next, narrower loop.

const char* findSse2(std::string_view needle, Anchor a, Anchor b, const char*& from,
                     const char* last, const char* end) {
    const __m128i foldA = _mm_set1_epi8(a.fold);
    const __m128i foldB = _mm_set1_epi8(b.fold);
    const __m128i wantA = _mm_set1_epi8(a.want);
    const __m128i wantB = _mm_set1_epi8(b.want);
    const std::size_t reach = std::max(a.offset, b.offset) + 16;
    const char* at = from;
    for (; static_cast<std::size_t>(end - at) >= reach && at <= last; at += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + a.offset));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + b.offset));
        const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(x, foldA), wantA),
                                           _mm_cmpeq_epi8(_mm_or_si128(y, foldB), wantB));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        while (mask != 0) {
            const char* candidate = at + __builtin_ctz(mask);
            if (candidate > last) return end;
            if (matchesAt(candidate, needle)) return candidate;
            mask &= mask - 1;
        }
    }
    from = at;
    return nullptr;
}

// The candidates of 32 positions from `at`: 0xFF where both anchors match.
__attribute__((target("avx2,bmi"))) inline __m256i candidatesAvx2(const char* at, Anchor a,
                                                                  Anchor b, __m256i foldA,
                                                                  __m256i wantA, __m256i foldB,
                                                                  __m256i wantB) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + a.offset));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + b.offset));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(x, foldA), wantA),
                            _mm256_cmpeq_epi8(_mm256_or_si256(y, foldB), wantB));
}

// 64 positions a step: candidates are rare, so one test covers two vectors
// and the bit masks are made only when it finds some.
__attribute__((target("avx2,bmi"))) const char* findAvx2(std::string_view needle, Anchor a,
                                                         Anchor b, const char*& from,
                                                         const char* last, const char* end) {
    const __m256i foldA = _mm256_set1_epi8(a.fold);
    const __m256i foldB = _mm256_set1_epi8(b.fold);
    const __m256i wantA = _mm256_set1_epi8(a.want);
    const __m256i wantB = _mm256_set1_epi8(b.want);
    const std::size_t reach = std::max(a.offset, b.offset) + 64;
    const char* const begin = from;
    const char* at = from;
    if (static_cast<std::size_t>(end - at) < reach) return nullptr;
    // The steps run while the farther anchor's 64 bytes lie inside the block.
    const char* const stop = std::min(end - reach + 1, last + 1);
    for (; at < stop; at += 64) {
        const __m256i low = candidatesAvx2(at, a, b, foldA, wantA, foldB, wantB);
        const __m256i high = candidatesAvx2(at + 32, a, b, foldA, wantA, foldB, wantB);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) continue;
        std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
                << 32;
        while (mask != 0) {
            const char* candidate = at + __builtin_ctzll(mask);
            if (candidate > last) return end;
            if (matchesAt(candidate, needle)) return candidate;
            mask &= mask - 1;
        }
    }
    if (at > last) return end;
    // The last positions in one more step that overlaps the ones done, since
    // the bytes before them belong to the block too.
    const char* const base = last - 63;
    if (base < begin) {
        from = at;
        return nullptr;
    }
    const __m256i low = candidatesAvx2(base, a, b, foldA, wantA, foldB, wantB);
    const __m256i high = candidatesAvx2(base + 32, a, b, foldA, wantA, foldB, wantB);
    std::uint64_t mask =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
    mask &= ~std::uint64_t{0} << (at - base);
    for (; mask != 0; mask &= mask - 1) {
        const char* candidate = base + __builtin_ctzll(mask);
        if (matchesAt(candidate, needle)) return candidate;
    }
    return end;
}

#endif

}  // namespace

FoldedSearch::FoldedSearch(std::string_view needle, SimdLevel level)
    : needle_(needle), level_(level) {
    const std::size_t size = needle_.size();
    first_ = 0;
    for (std::size_t i = 1; i < size; ++i) {
        if (foldedRank(needle_[i]) < foldedRank(needle_[first_])) first_ = i;
    }
    second_ = first_;
    for (std::size_t i = 0; i < size; ++i) {
        if (i == first_) continue;
        if (second_ == first_ || foldedRank(needle_[i]) < foldedRank(needle_[second_])) second_ = i;
    }
}

const char* FoldedSearch::find(const char* begin, const char* end) const {
    const std::size_t size = needle_.size();
    if (size == 0 || static_cast<std::size_t>(end - begin) < size) return end;
    // The last position where the needle still fits.
    const char* last = end - size;
    const char* at = begin;
#if defined(MIRVO_X86_VECTORS)
    if (level_ != SimdLevel::plain) {
        const Anchor a = anchorAt(needle_, first_);
        const Anchor b = anchorAt(needle_, second_);
        if (level_ == SimdLevel::avx2) {
            if (const char* hit = findAvx2(needle_, a, b, at, last, end)) return hit;
        }
        if (const char* hit = findSse2(needle_, a, b, at, last, end)) return hit;
    }
#endif
    for (; at <= last; ++at) {
        if (matchesAt(at, needle_)) return at;
    }
    return end;
}

}  // namespace mirvo
