#include "search/folded_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z');
}

}  // namespace

FoldedSearch::FoldedSearch(std::string_view needle) : needle_(needle) {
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

bool FoldedSearch::matchesAt(const char* at) const {
    for (std::size_t i = 0; i < needle_.size(); ++i) {
        if (asciiUpper(at[i]) != needle_[i]) return false;
    }
    return true;
}

const char* FoldedSearch::find(const char* begin, const char* end) const {
    const std::size_t size = needle_.size();
    if (size == 0 || static_cast<std::size_t>(end - begin) < size) return end;
    // The last position where the needle still fits.
    const char* last = end - size;
    const char* at = begin;
#if defined(__SSE2__)
    // Sixteen positions at a time: both checked bytes must match before the
    // whole needle is compared. A letter matches in either case: setting bit
    // 5 turns 'A'..'Z' into 'a'..'z', and only those two bytes become it.
    const char a = needle_[first_];
    const char b = needle_[second_];
    const __m128i foldA = _mm_set1_epi8(isLetter(a) ? 0x20 : 0);
    const __m128i foldB = _mm_set1_epi8(isLetter(b) ? 0x20 : 0);
    const __m128i wantA = _mm_set1_epi8(isLetter(a) ? static_cast<char>(a | 0x20) : a);
    const __m128i wantB = _mm_set1_epi8(isLetter(b) ? static_cast<char>(b | 0x20) : b);
    const std::size_t reach = std::max(first_, second_) + 16;
    while (static_cast<std::size_t>(end - at) >= reach && at <= last) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first_));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second_));
        const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(x, foldA), wantA),
                                           _mm_cmpeq_epi8(_mm_or_si128(y, foldB), wantB));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        while (mask != 0) {
            const char* candidate = at + __builtin_ctz(mask);
            if (candidate > last) return end;
            if (matchesAt(candidate)) return candidate;
            mask &= mask - 1;
        }
        at += 16;
    }
#endif
    for (; at <= last; ++at) {
        if (matchesAt(at)) return at;
    }
    return end;
}

}  // namespace mirvo
