// Any byte stream through the key decoder, with the reader's timeouts among
// the bytes: it never crashes, and every key it gives is either a byte that
// was typed or 0 and a scan code of the keyboard table; the bytes of a
// sequence never come out as keys of their own.
//
// Input: the bytes as typed. 0xFF stands for a timeout (no byte for 100 ms);
// 0xFF 0xFF types 0xFF itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "keys/key_decoder.h"

namespace {

constexpr std::uint8_t timeoutMark = 0xFF;
constexpr std::uint8_t escapeByte = 27;

// The second byte of every extended key the keyboard table names: function
// keys, cursor and editing keys, Shift+Tab and its kin, Alt with a letter or
// digit. Written out from the table, not taken from the decoder.
constexpr std::array<bool, 256> tableScanCodes = [] {
    std::array<bool, 256> known{};
    constexpr int ranges[][2] = {
        {59, 68},    // F1-F10
        {84, 113},   // F1-F10 with Shift, Ctrl, Alt
        {133, 140},  // F11, F12 in all four columns
        {16, 25},    // Alt+Q ... Alt+P
        {30, 38},    // Alt+A ... Alt+L
        {44, 50},    // Alt+Z ... Alt+M
        {120, 129},  // Alt+1 ... Alt+0
    };
    for (const auto& range : ranges) {
        for (int code = range[0]; code <= range[1]; ++code)
            known[static_cast<std::size_t>(code)] = true;
    }
    constexpr int single[] = {
        71,  79,  72,  80,  75,  77,  73,  81,  82,  83,   // plain and Shift
        119, 117, 141, 145, 115, 116, 132, 118, 146, 147,  // Ctrl
        151, 159, 152, 160, 155, 157, 153, 161, 162, 163,  // Alt
        15,  148, 165,                                     // Tab with Shift, Ctrl, Alt
    };
    for (const int code : single)
        known[static_cast<std::size_t>(code)] = true;
    return known;
}();

void require(bool holds, const char* what, std::size_t at) {
    if (holds) return;
    std::fprintf(stderr, "key decoder: %s (input byte %zu)\n", what, at);
    std::abort();
}

bool printable(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

std::uint8_t typedKey(std::uint8_t byte) {
    return byte == 127 ? 8 : byte;  // DEL is Backspace
}

void checkExtended(const mirvo::KeyBytes& key, std::size_t at) {
    require(key.bytes[0] == 0, "a two-byte key that does not begin with 0", at);
    require(tableScanCodes[key.bytes[1]], "a scan code that is not in the table", at);
}

void feedByte(mirvo::KeyDecoder& decoder, std::uint8_t byte, std::size_t at) {
    const bool inSequence = decoder.waiting();
    const mirvo::KeyBytes key = decoder.feed(byte);
    require(key.count <= 2, "more than two key bytes", at);
    if (key.count == 2) {
        checkExtended(key, at);
        require(!decoder.waiting(), "a sequence goes on after its key", at);
    }
    if (key.count != 1) return;
    if (!inSequence) {
        require(byte != escapeByte, "Escape came out before its timeout", at);
        require(key.bytes[0] == typedKey(byte), "a plain key that was not typed", at);
    } else if (byte == escapeByte) {
        // The Escape before it stood alone.
        require(key.bytes[0] == escapeByte, "a second Escape gave another key", at);
    } else {
        // Only a control byte breaks off a sequence and counts as itself;
        // the printable bytes of a sequence are never keys.
        require(!printable(byte), "a byte of a sequence came out as a key", at);
        require(key.bytes[0] == typedKey(byte), "a control byte changed", at);
    }
}

void timeout(mirvo::KeyDecoder& decoder, std::size_t at) {
    const bool inSequence = decoder.waiting();
    const mirvo::KeyBytes key = decoder.escapeTimeout();
    require(!decoder.waiting(), "still waiting after a timeout", at);
    require(inSequence || key.count == 0, "a key from a timeout outside a sequence", at);
    if (key.count == 1) require(key.bytes[0] == escapeByte, "a timeout gave a plain key", at);
    if (key.count == 2) {
        checkExtended(key, at);
        require(key.bytes[1] == 24, "a timeout gave an extended key but Alt+O", at);
    }
    require(key.count <= 2, "more than two key bytes", at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mirvo::KeyDecoder decoder;
    for (std::size_t at = 0; at < size; ++at) {
        if (data[at] != timeoutMark) {
            feedByte(decoder, data[at], at);
        } else if (at + 1 < size && data[at + 1] == timeoutMark) {
            feedByte(decoder, timeoutMark, at);
            ++at;
        } else {
            timeout(decoder, at);
        }
    }
    // Whatever came before, after the silence an arrow key reads as itself.
    timeout(decoder, size);
    feedByte(decoder, escapeByte, size);
    feedByte(decoder, '[', size);
    const mirvo::KeyBytes up = decoder.feed('A');
    require(up.count == 2 && up.bytes[0] == 0 && up.bytes[1] == 72,
            "the decoder did not start afresh after a timeout", size);
    return 0;
}
