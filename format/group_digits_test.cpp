/*
 * Checks groupDigits in two ways: against literal results, and against plain std::to_string text,
 * with commas inserted by a separate helper where the value needs them. The last test covers the
 * shared buffer, whose contents each call replaces.
 */
#include "format/group_digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace mirvo {
namespace {

// Reference: the decimal text with a comma inserted before every third
// digit from the right.
std::string grouped(std::int64_t value) {
    std::string digits = std::to_string(value);
    const std::size_t first = digits[0] == '-' ? 1 : 0;
    // Working from the right keeps the positions still to visit unshifted by an insertion.
    // Stopping at first + 3 leaves no comma after the sign: "-123456" gets one at 4, and 4 > 4
    // then ends the loop.
    for (std::size_t at = digits.size(); at > first + 3;) {
        at -= 3;
        digits.insert(at, ",");
    }
    return digits;
}

TEST(GroupDigits, WorkedResults) {
    struct Case {
        std::int64_t value;
        const char* text;
    };
    constexpr Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {2147483647, "2,147,483,647"},
        {2147483648, "2,147,483,648"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {-1, "-1"},
        {-999, "-999"},
        {-1000, "-1,000"},
        {-123456, "-123,456"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(groupDigits(c.value), c.text) << c.value;
}

TEST(GroupDigits, BelowAThousandThereIsNoComma) {
    for (int value = 0; value < 1000; ++value) {
        EXPECT_EQ(groupDigits(value), std::to_string(value));
    }
}

TEST(GroupDigits, AroundEveryPowerOfTen) {
    for (std::int64_t power = 1;; power *= 10) {
        for (std::int64_t value : {power - 1, power, power + 1, -power + 1, -power, -power - 1}) {
            EXPECT_EQ(groupDigits(value), grouped(value)) << value;
        }
        // Leaving before the multiplication keeps power from overflowing; the last power tested is
        // 10^18.
        if (power > std::numeric_limits<std::int64_t>::max() / 10) break;
    }
}

TEST(GroupDigits, ANewCallReplacesTheLastResultInTheSameBuffer) {
    const std::string_view first = groupDigits(1234567);
    const std::string_view second = groupDigits(42);
    // Only the address of first is used, since its nine characters were overwritten.
    EXPECT_EQ(first.data(), second.data());
    EXPECT_EQ(second, "42");
    // The rest of the buffer was cleared: the text is zero-terminated too.
    EXPECT_EQ(second.data()[2], '\0');
    // Without the clearing, the '4' of "1,234,567" would still stand here.
    EXPECT_EQ(second.data()[4], '\0');
}

}  // namespace
}  // namespace mirvo
