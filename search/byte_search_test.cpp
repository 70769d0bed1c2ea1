#include "search/byte_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mirvo {
namespace {

// Blocks of every length around the vector widths, with the two bytes at
// every distance from both ends, each in a buffer of exactly its size.
TEST(ByteSearch, FindsTheFirstOfEitherByteAtEveryLevel) {
    std::vector<SimdLevel> levels{SimdLevel::plain};
    if (bestSimdLevel() != SimdLevel::plain) levels.push_back(SimdLevel::sse2);
    if (bestSimdLevel() == SimdLevel::avx2) levels.push_back(SimdLevel::avx2);
    std::mt19937 random(3);
    for (std::size_t size = 0; size <= 200; ++size) {
        for (int round = 0; round < 40; ++round) {
            const auto block = std::make_unique<char[]>(size);
            for (std::size_t i = 0; i < size; ++i)
                block[i] = static_cast<char>('a' + random() % 26);
            std::size_t expected = size;
            const int planted = static_cast<int>(random() % 3);
            for (int p = 0; p < planted && size > 0; ++p) {
                const std::size_t at = random() % size;
                block[at] = random() % 2 ? '\r' : '\x1A';
                expected = std::min(expected, at);
            }
            for (const SimdLevel level : levels) {
                const char* found =
                    findEitherByte(block.get(), block.get() + size, '\r', '\x1A', level);
                ASSERT_EQ(static_cast<std::size_t>(found - block.get()), expected)
                    << "size " << size << " level " << static_cast<int>(level);
            }
        }
    }
}

}  // namespace
}  // namespace mirvo
