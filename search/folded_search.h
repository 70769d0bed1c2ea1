#pragma once
// Finding a text in a block regardless of the case of ASCII letters: the
// needle is given upper-cased and a haystack byte matches it when its ASCII
// upper case equals it. Bytes 128-255 compare exactly.

#include <cstddef>
#include <string>
#include <string_view>

#include "search/simd_level.h"

namespace mirvo {

inline char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

class FoldedSearch {
  public:
    // REQUIRES: needle is not empty and already upper-cased.
    explicit FoldedSearch(std::string_view needle, SimdLevel level = bestSimdLevel());

    // The first position in [begin, end) where the needle starts and fits
    // whole, or end. Reads nothing outside [begin, end).
    const char* find(const char* begin, const char* end) const;

    std::size_t size() const { return needle_.size(); }

  private:
    std::string needle_;
    // Two positions of the needle whose bytes are checked first, many at a
    // time: the rarest ones, to keep false candidates few.
    std::size_t first_ = 0;
    std::size_t second_ = 0;
    SimdLevel level_;
};

}  // namespace mirvo
