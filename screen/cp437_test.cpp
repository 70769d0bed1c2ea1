/*
 * Checks the code page table in both directions: from a code to its glyph, as a code point and as
 * UTF-8, and from a code point back to its code. Chosen characters are compared with literals, and
 * loops over the codes then check that the table agrees with itself.
 */
#include "screen/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace mirvo {
namespace {

// A plain UTF-8 encoder to check the table's encoded forms against.
std::string utf8(char32_t c) {
    // Handles code points below 0x10000 only; there is no four-byte form, and the glyphs need
    // none. For é, 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29, giving C3 A9.
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(Cp437, GlyphsOfTheIbmCharacterSet) {
    struct Case {
        std::uint8_t code;
        char32_t glyph;
    };
    constexpr Case cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x02, U'☻'},      {0x03, U'♥'}, {0x07, U'•'}, {0x08, U'◘'},
        {0x0A, U'◙'}, {0x0D, U'♪'}, {0x10, U'►'},      {0x13, U'‼'}, {0x14, U'¶'}, {0x15, U'§'},
        {0x1B, U'←'}, {0x1F, U'▼'}, {0x20, U' '},      {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'},
        {0x80, U'Ç'}, {0x81, U'ü'}, {0x82, U'é'},      {0x9C, U'£'}, {0x9E, U'₧'}, {0x9F, U'ƒ'},
        {0xA4, U'ñ'}, {0xA9, U'⌐'}, {0xB0, U'░'},      {0xB1, U'▒'}, {0xB2, U'▓'}, {0xB3, U'│'},
        {0xBF, U'┐'}, {0xC0, U'└'}, {0xC4, U'─'},      {0xC9, U'╔'}, {0xCE, U'╬'}, {0xD9, U'┘'},
        {0xDA, U'┌'}, {0xDB, U'█'}, {0xDF, U'▀'},      {0xE0, U'α'}, {0xE1, U'ß'}, {0xE6, U'µ'},
        {0xEA, U'Ω'}, {0xF0, U'≡'}, {0xF9, U'∙'},      {0xFA, U'·'}, {0xFB, U'√'}, {0xFC, U'ⁿ'},
        {0xFD, U'²'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437Glyph(c.code), c.glyph) << "code " << int{c.code};
    }
}

TEST(Cp437, EveryCodeHasAPrintableGlyphEncodedAsUtf8) {
    // Counted in an int: an eight-bit counter would wrap from 255 to 0 and the loop would never
    // end.
    for (int code = 0; code < 256; ++code) {
        const auto byte = static_cast<std::uint8_t>(code);
        const char32_t glyph = cp437Glyph(byte);
        // No glyph is a control character: a cell can never reach the terminal raw.
        EXPECT_GE(glyph, U' ') << code;
        EXPECT_FALSE(glyph >= 0x7F && glyph < 0xA0) << code;
        EXPECT_EQ(cp437Utf8(byte), utf8(glyph)) << code;
    }
}

TEST(Cp437, ReverseLookupFindsEachCodeOfItsGlyph) {
    // Starts at 1 because code 0 shares its blank with 0x20 and would come back as 0x20. The round
    // trip also shows that no two of the other codes share a glyph.
    for (int code = 1; code < 256; ++code) {
        const auto byte = static_cast<std::uint8_t>(code);
        EXPECT_EQ(cp437Code(cp437Glyph(byte)), byte) << code;
    }
    EXPECT_EQ(cp437Code(U' '), 0x20);  // not 0x00, whose glyph is a blank too
}

TEST(Cp437, ReverseLookupOfCharactersFromFileNames) {
    struct Case {
        char32_t codePoint;
        std::optional<std::uint8_t> code;
    };
    // The input is a Unicode code point, not a screen code: 0x01 finds nothing, though code 0x01
    // has a glyph.
    const Case cases[] = {
        {U'é', 0x82},         {U'ü', 0x81},         {U'ñ', 0xA4},
        {U'ß', 0xE1},         {U'£', 0x9C},         {U'Ä', 0x8E},
        {U'\u00A0', 0xFF},    {U'a', 'a'},          {U'€', std::nullopt},
        {U'ø', std::nullopt}, {U'😀', std::nullopt}, {0x01, std::nullopt},
        {0x7F, std::nullopt}, {0x85, std::nullopt}, {0x10FFFF, std::nullopt},
    };
    for (const Case& c : cases) {
        // Converted to an integer so that the failure message shows a hexadecimal number.
        EXPECT_EQ(cp437Code(c.codePoint), c.code) << "U+" << std::hex << std::uint32_t{c.codePoint};
    }
}

}  // namespace
}  // namespace mirvo
