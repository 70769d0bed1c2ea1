#include "text/utf8.h"

namespace mirvo {

// C0 and C1 would only begin overlong sequences, F5-FF ones past U+10FFFF.
int utf8SequenceLength(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte is where overlongs (E0, F0), surrogates (ED) and code
// points past U+10FFFF (F4) are told apart.
bool utf8Continues(const std::uint8_t* sequence, int count, std::uint8_t byte) {
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (count == 1) {
        switch (sequence[0]) {
            case 0xE0:
                low = 0xA0;
                break;
            case 0xED:
                high = 0x9F;
                break;
            case 0xF0:
                low = 0x90;
                break;
            case 0xF4:
                high = 0x8F;
                break;
        }
    }
    return byte >= low && byte <= high;
}

char32_t Utf8Decoder::codePoint() const {
    char32_t value = bytes_[0] & (0x7F >> length_);
    for (int i = 1; i < length_; ++i)
        value = value << 6 | (bytes_[i] & 0x3F);
    return value;
}

}  // namespace mirvo
