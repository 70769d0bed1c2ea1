#include "search/folded_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/simd_levels.h"

namespace mirvo {
namespace {

// The plain definition: the first position where every byte, upper-cased
// in ASCII, equals the needle's.
std::size_t plainFind(std::string_view haystack, std::string_view needle) {
    for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
        bool all = true;
        for (std::size_t i = 0; i < needle.size() && all; ++i)
            all = asciiUpper(haystack[at + i]) == needle[i];
        if (all) return at;
    }
    return haystack.size();
}

TEST(FoldedSearch, FoldsAsciiLettersOnly) {
    const struct {
        const char* needle;
        const char* haystack;
        std::size_t expected;
    } cases[] = {
        {"WHILE", "do { } While (x);", 7},
        {"WHILE", "whilE", 0},
        {"WHILE", "whil", 4},
        {"@", "`", 1},            // '`' | 0x20 is '`': not folded to '@'
        {"[", "{", 1},            // nor '{' to '['
        {"\xC9", "\xE9\xC9", 1},  // bytes above 127 compare exactly
        {"A1", "xa1", 1},
        {"Z", "", 0},
    };
    for (const auto& c : cases) {
        const std::string_view haystack(c.haystack);
        for (const SimdLevel level : levelsHere()) {
            const FoldedSearch search(c.needle, level);
            const char* hit = search.find(haystack.data(), haystack.data() + haystack.size());
            EXPECT_EQ(static_cast<std::size_t>(hit - haystack.data()), c.expected)
                << c.needle << " in " << c.haystack << " level " << static_cast<int>(level);
        }
    }
}

// Random haystacks of every length around the vector widths, needles whose
// checked bytes lie far apart, and hits near both ends. Each haystack sits in
// a buffer of exactly its size, so a read past its end is caught under the
// address sanitizer.
TEST(FoldedSearch, AgreesWithThePlainDefinitionAtEveryLevel) {
    std::mt19937 random(5);
    const std::string alphabet = "aAbBzZ \n{[`@\xC9\xE9";
    const auto pick = [&](const std::string& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (int round = 0; round < 20000; ++round) {
        std::string needle(std::uniform_int_distribution<std::size_t>(1, 40)(random), 'A');
        for (char& c : needle)
            c = asciiUpper(pick("aAbBzZ {[@\xC9"));
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 300)(random);
        std::string text(size, 'a');
        for (char& c : text)
            c = pick(alphabet);
        if (size >= needle.size() && random() % 2 == 0) {
            // Plant the needle, in either case, somewhere.
            const std::size_t at =
                std::uniform_int_distribution<std::size_t>(0, size - needle.size())(random);
            for (std::size_t i = 0; i < needle.size(); ++i) {
                const char c = needle[i];
                text[at + i] = c >= 'A' && c <= 'Z' && random() % 2 ? static_cast<char>(c + 32) : c;
            }
        }
        const auto buffer = std::make_unique<char[]>(size);
        std::copy(text.begin(), text.end(), buffer.get());
        const std::size_t expected = plainFind(text, needle);
        for (const SimdLevel level : levelsHere()) {
            const FoldedSearch search(needle, level);
            const char* hit = search.find(buffer.get(), buffer.get() + size);
            ASSERT_EQ(static_cast<std::size_t>(hit - buffer.get()), expected)
                << "round " << round << " level " << static_cast<int>(level);
        }
    }
}

}  // namespace
}  // namespace mirvo
