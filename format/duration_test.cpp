/*
 * Checks the text formatDuration gives for ordinary, negative, infinite and NaN input, comparing
 * each result before the next call overwrites the shared buffer.
 */
#include "format/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace mirvo {
namespace {

TEST(FormatDuration, SecondsBelowAMinuteElseMinutesAndSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    // The fraction goes before the split into minutes, so 59.9 becomes 59 and stays below a
    // minute. A negative count is below one minute too: -65 / 60 is -1, so all 65 seconds are
    // printed as seconds.
    constexpr Case cases[] = {
        {0, "0 second(s)"},
        {1, "1 second(s)"},
        {59, "59 second(s)"},
        {59.9, "59 second(s)"},
        {60, "1 minute(s) 0 second(s)"},
        {119, "1 minute(s) 59 second(s)"},
        {119.99, "1 minute(s) 59 second(s)"},
        {3600, "60 minute(s) 0 second(s)"},
        {32767, "546 minute(s) 7 second(s)"},
        // Longer runs than a 16-bit count could hold.
        {32768, "546 minute(s) 8 second(s)"},
        {40000, "666 minute(s) 40 second(s)"},
        {16777215, "279620 minute(s) 15 second(s)"},
        // A clock set back during the run.
        {-0.5, "0 second(s)"},
        {-65, "-65 second(s)"},
        {-3600, "-3600 second(s)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(FormatDuration, ValuesBeyondAnyClockAreClampedNotUndefined) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The largest 64-bit count, 9223372036854775807, is 153722867280912930 * 60 + 7.
    const char* const longest = "153722867280912930 minute(s) 7 second(s)";
    EXPECT_EQ(formatDuration(infinity), longest);
    EXPECT_EQ(formatDuration(1e300), longest);
    // Exactly 2^63, the first value too large for the 64-bit count.
    EXPECT_EQ(formatDuration(9223372036854775808.0), longest);
    EXPECT_EQ(formatDuration(-infinity), "-9223372036854775808 second(s)");
    EXPECT_EQ(formatDuration(-1e300), "-9223372036854775808 second(s)");
    EXPECT_EQ(formatDuration(std::numeric_limits<double>::quiet_NaN()), "0 second(s)");
}

TEST(FormatDuration, ANewCallReplacesTheLastResultInTheSameBuffer) {
    const std::string_view first = formatDuration(3600);
    const std::string_view second = formatDuration(5);
    // Only the address of the first view is compared: it keeps its old length of 24 over bytes the
    // second call has rewritten.
    EXPECT_EQ(first.data(), second.data());
    EXPECT_EQ(second, "5 second(s)");
}

}  // namespace
}  // namespace mirvo
