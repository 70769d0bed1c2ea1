#pragma once
// Code page 437, the character set of the PC's text screen: every code 0-255
// has a glyph, the control codes included (0x01 is a smiling face, 0x7F a
// house). Code 0x00 and code 0x20 are both a blank.

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirvo {

// The glyph of a code as a Unicode code point (U+0020 for 0x00 and 0x20).
char32_t cp437Glyph(std::uint8_t code);

// The same glyph encoded as UTF-8, one to three bytes.
std::string_view cp437Utf8(std::uint8_t code);

// The code whose glyph is codePoint (U+0020 gives 0x20), or none when the
// character is not in the code page.
std::optional<std::uint8_t> cp437Code(char32_t codePoint);

}  // namespace mirvo
