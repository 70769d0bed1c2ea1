/*
 * Runs byte strings through a fresh decoder and compares the units that come out with lists
 * written by hand. The table pairs the lowest and highest sequence of each length with neighbours
 * just outside the valid ranges, where the input must fall apart into single bytes. A second test
 * feeds one decoder step by step and watches when it holds a sequence.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

namespace mirvo {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in mirvo itself, not in
// the unnamed namespace below.
std::ostream& operator<<(std::ostream& out, const Utf8Unit& unit) {
    // The cast is needed because C++20 deletes the output of char32_t to a char stream;
    // point(0xE9) prints as U+E9.
    return out << (unit.decoded ? "U+" : "byte 0x") << std::hex << std::uppercase
               << static_cast<unsigned>(unit.value) << std::dec;
}

namespace {

Utf8Unit point(char32_t value) {
    return {value, true};
}
Utf8Unit byte(unsigned value) {
    return {static_cast<char32_t>(value), false};
}

std::vector<Utf8Unit> decode(std::string_view text) {
    std::vector<Utf8Unit> units;
    const auto take = [&](Utf8Unit unit) { units.push_back(unit); };
    Utf8Decoder decoder;
    for (char c : text)
        decoder.feed(static_cast<std::uint8_t>(c), take);
    // Without this, bytes still held at the end would be lost: "x\xC3" would give only the x.
    decoder.finish(take);
    return units;
}

struct Case {
    const char* what;
    // A view built from a plain literal stops at the first NUL, so the NUL row passes its length.
    std::string_view text;
    std::vector<Utf8Unit> units;
};

// In "\xE2\xC3\xA9", C3 cannot continue E2, so E2 comes out as a byte; C3 then starts its own
// sequence, and A9 completes it: 3 << 6 | 0x29 = 0xE9.
TEST(Utf8DecoderTest, SplitsTextIntoCodePointsAndBytesAsTheyAre) {
    const Case cases[] = {
        {"empty", "", {}},
        {"ASCII and controls",
         "a\r\n\x07\x7f",
         {byte('a'), byte(13), byte(10), byte(7), byte(0x7F)}},
        {"NUL is a byte", std::string_view("\0", 1), {byte(0)}},
        {"two bytes, lowest", "\xC2\x80", {point(0x80)}},
        {"two bytes", "\xC3\xA9", {point(0xE9)}},
        {"two bytes, highest", "\xDF\xBF", {point(0x7FF)}},
        {"three bytes, lowest", "\xE0\xA0\x80", {point(0x800)}},
        {"three bytes", "\xE2\x94\x80", {point(0x2500)}},
        {"three bytes, last before the surrogates", "\xED\x9F\xBF", {point(0xD7FF)}},
        {"three bytes, highest", "\xEF\xBF\xBF", {point(0xFFFF)}},
        {"four bytes, lowest", "\xF0\x90\x80\x80", {point(0x10000)}},
        {"four bytes, highest", "\xF4\x8F\xBF\xBF", {point(0x10FFFF)}},
        {"between ASCII", "a\xC3\xA9z", {byte('a'), point(0xE9), byte('z')}},
        {"stray continuation", "\x80\xBF", {byte(0x80), byte(0xBF)}},
        {"overlong two bytes",
         "\xC0\x80\xC1\xBF",
         {byte(0xC0), byte(0x80), byte(0xC1), byte(0xBF)}},
        {"overlong three bytes", "\xE0\x9F\xBF", {byte(0xE0), byte(0x9F), byte(0xBF)}},
        {"overlong four bytes",
         "\xF0\x8F\xBF\xBF",
         {byte(0xF0), byte(0x8F), byte(0xBF), byte(0xBF)}},
        {"surrogate", "\xED\xA0\x80", {byte(0xED), byte(0xA0), byte(0x80)}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {byte(0xF4), byte(0x90), byte(0x80), byte(0x80)}},
        {"no lead beyond F4", "\xF5\xF8\xFF", {byte(0xF5), byte(0xF8), byte(0xFF)}},
        {"cut short by ASCII", "\xE2\x94z", {byte(0xE2), byte(0x94), byte('z')}},
        {"cut short by a control", "\xC3\n", {byte(0xC3), byte(10)}},
        {"cut short by a new sequence", "\xE2\xC3\xA9", {byte(0xE2), point(0xE9)}},
        {"cut short by the end", "\xF0\x9F\x98", {byte(0xF0), byte(0x9F), byte(0x98)}},
        {"a lead alone at the end", "x\xC3", {byte('x'), byte(0xC3)}},
    };
    for (const Case& c : cases) {
        // Equality covers the decoded flag too, so byte(0x80) does not match point(0x80).
        EXPECT_EQ(decode(c.text), c.units) << c.what;
    }
}

TEST(Utf8DecoderTest, IdleOnlyBetweenSequences) {
    Utf8Decoder decoder;
    const auto ignore = [](Utf8Unit) {};
    EXPECT_TRUE(decoder.idle());
    decoder.feed(0xE2, ignore);
    EXPECT_FALSE(decoder.idle());
    decoder.feed(0x94, ignore);
    EXPECT_FALSE(decoder.idle());
    decoder.feed(0x80, ignore);
    EXPECT_TRUE(decoder.idle());
    // C3 waits for a second byte, so here it is finish that must bring the decoder back to idle.
    decoder.feed(0xC3, ignore);
    decoder.finish(ignore);
    EXPECT_TRUE(decoder.idle());
}

}  // namespace
}  // namespace mirvo
