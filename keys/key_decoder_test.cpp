#include "keys/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {
namespace {

// Feeds the bytes, then reports the silence after them, as the reader does
// when no more input comes.
std::vector<int> decode(std::string_view input) {
    KeyDecoder decoder;
    std::vector<int> keys;
    auto take = [&](KeyBytes k) {
        for (int i = 0; i < k.count; ++i)
            keys.push_back(k.bytes[i]);
    };
    for (char c : input)
        take(decoder.feed(static_cast<std::uint8_t>(c)));
    if (decoder.waiting()) take(decoder.escapeTimeout());
    EXPECT_FALSE(decoder.waiting());
    return keys;
}

std::vector<int> extended(int scan) {
    return {0, scan};
}

// The PC scan code table, as the keyboard documentation gives it.
struct ScanRow {
    const char* name;
    int plain, shift, ctrl, alt;
    // xterm's unmodified form, and its modified form with %d for the modifier.
    const char* xterm;
    const char* xtermModified;
};

constexpr ScanRow scanTable[] = {
    {"F1", 59, 84, 94, 104, "\x1bOP", "\x1b[1;%dP"},
    {"F2", 60, 85, 95, 105, "\x1bOQ", "\x1b[1;%dQ"},
    {"F3", 61, 86, 96, 106, "\x1bOR", "\x1b[1;%dR"},
    {"F4", 62, 87, 97, 107, "\x1bOS", "\x1b[1;%dS"},
    {"F5", 63, 88, 98, 108, "\x1b[15~", "\x1b[15;%d~"},
    {"F6", 64, 89, 99, 109, "\x1b[17~", "\x1b[17;%d~"},
    {"F7", 65, 90, 100, 110, "\x1b[18~", "\x1b[18;%d~"},
    {"F8", 66, 91, 101, 111, "\x1b[19~", "\x1b[19;%d~"},
    {"F9", 67, 92, 102, 112, "\x1b[20~", "\x1b[20;%d~"},
    {"F10", 68, 93, 103, 113, "\x1b[21~", "\x1b[21;%d~"},
    {"F11", 133, 135, 137, 139, "\x1b[23~", "\x1b[23;%d~"},
    {"F12", 134, 136, 138, 140, "\x1b[24~", "\x1b[24;%d~"},
    {"Home", 71, 71, 119, 151, "\x1b[H", "\x1b[1;%dH"},
    {"End", 79, 79, 117, 159, "\x1b[F", "\x1b[1;%dF"},
    {"Up", 72, 72, 141, 152, "\x1b[A", "\x1b[1;%dA"},
    {"Down", 80, 80, 145, 160, "\x1b[B", "\x1b[1;%dB"},
    {"Left", 75, 75, 115, 155, "\x1b[D", "\x1b[1;%dD"},
    {"Right", 77, 77, 116, 157, "\x1b[C", "\x1b[1;%dC"},
    {"PgUp", 73, 73, 132, 153, "\x1b[5~", "\x1b[5;%d~"},
    {"PgDn", 81, 81, 118, 161, "\x1b[6~", "\x1b[6;%d~"},
    {"Insert", 82, 82, 146, 162, "\x1b[2~", "\x1b[2;%d~"},
    {"Delete", 83, 83, 147, 163, "\x1b[3~", "\x1b[3;%d~"},
};

std::string withModifier(const char* pattern, int modifier) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, modifier);
    return text;
}

// xterm's modifier parameters: 2 Shift, 3 Alt, 4 Shift+Alt, 5 Ctrl,
// 6 Shift+Ctrl, 7 Alt+Ctrl, 8 all three. Alt beats Ctrl beats Shift.
int expectedScan(const ScanRow& row, int modifier) {
    switch (modifier) {
        case 2:
            return row.shift;
        case 5:
        case 6:
            return row.ctrl;
        case 3:
        case 4:
        case 7:
        case 8:
            return row.alt;
        default:
            return row.plain;
    }
}

TEST(KeyDecoder, XtermFormsOfEveryKeyWithEveryModifier) {
    for (const ScanRow& row : scanTable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.xterm), extended(row.plain));
        for (int modifier = 1; modifier <= 8; ++modifier) {
            SCOPED_TRACE(modifier);
            EXPECT_EQ(decode(withModifier(row.xtermModified, modifier)),
                      extended(expectedScan(row, modifier)));
        }
    }
}

TEST(KeyDecoder, ApplicationModeCursorKeysAndOldSs3Modifiers) {
    const struct {
        std::string_view input;
        std::vector<int> keys;
    } cases[] = {
        {"\x1bOA", extended(72)},   {"\x1bOB", extended(80)},     {"\x1bOC", extended(77)},
        {"\x1bOD", extended(75)},   {"\x1bOH", extended(71)},     {"\x1bOF", extended(79)},
        {"\x1bO5A", extended(141)}, {"\x1bO1;5A", extended(141)}, {"\x1bO2P", extended(84)},
        {"\x1bO3S", extended(107)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        EXPECT_EQ(decode(c.input), c.keys);
    }
}

TEST(KeyDecoder, ShiftTabAndItsModifiers) {
    EXPECT_EQ(decode("\x1b[Z"), extended(15));
    EXPECT_EQ(decode("\x1b[1;2Z"), extended(15));
    EXPECT_EQ(decode("\x1b[1;6Z"), extended(148));
    EXPECT_EQ(decode("\x1b[1;4Z"), extended(165));
    EXPECT_EQ(decode("\t"), std::vector<int>{9});
}

TEST(KeyDecoder, KeysThatActAsPromptLetters) {
    EXPECT_EQ(decode("\x1b[18~"), extended(65));     // F7: 'A'
    EXPECT_EQ(decode("\x1b[20~"), extended(67));     // F9: 'C'
    EXPECT_EQ(decode("\x1b[6~"), extended(81));      // PgDn: 'Q'
    EXPECT_EQ(decode("\x1b[1;5S"), extended(97));    // Ctrl+F4: 'a'
    EXPECT_EQ(decode("\x1b[17;5~"), extended(99));   // Ctrl+F6: 'c'
    EXPECT_EQ(decode("\x1b[21;3~"), extended(113));  // Alt+F10: 'q'
}

TEST(KeyDecoder, AlternateFormsOfOtherTerminals) {
    const struct {
        std::string_view input;
        int scan;
    } cases[] = {
        // CSI n ~ forms of the editing keys, rxvt's Home and End.
        {"\x1b[1~", 71},
        {"\x1b[2~", 82},
        {"\x1b[3~", 83},
        {"\x1b[4~", 79},
        {"\x1b[5~", 73},
        {"\x1b[6~", 81},
        {"\x1b[7~", 71},
        {"\x1b[8~", 79},
        // F1 to F5 as CSI 11 ~ to CSI 15 ~, and the Linux console's.
        {"\x1b[11~", 59},
        {"\x1b[12~", 60},
        {"\x1b[13~", 61},
        {"\x1b[14~", 62},
        {"\x1b[15~", 63},
        {"\x1b[[A", 59},
        {"\x1b[[B", 60},
        {"\x1b[[C", 61},
        {"\x1b[[D", 62},
        {"\x1b[[E", 63},
        // rxvt's modifier finals: $ Shift, ^ Ctrl, @ Ctrl+Shift.
        {"\x1b[11$", 84},
        {"\x1b[2$", 82},
        {"\x1b[5^", 132},
        {"\x1b[11^", 94},
        {"\x1b[3@", 147},
        {"\x1b[21^", 103},
        {"\x1b[7^", 119},
        {"\x1b[8$", 79},
        // rxvt's Shift+arrows and Ctrl+arrows.
        {"\x1b[a", 72},
        {"\x1b[b", 80},
        {"\x1b[c", 77},
        {"\x1b[d", 75},
        {"\x1bOa", 141},
        {"\x1bOb", 145},
        {"\x1bOc", 116},
        {"\x1bOd", 115},
        // rxvt's Shift+F1 is xterm's F11: xterm wins.
        {"\x1b[23~", 133},
        // xterm's Meta bit counts as Alt.
        {"\x1b[1;9A", 152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        EXPECT_EQ(decode(c.input), extended(c.scan));
    }
}

TEST(KeyDecoder, PlainBytes) {
    EXPECT_EQ(decode("aZ9 "), (std::vector<int>{'a', 'Z', '9', ' '}));
    EXPECT_EQ(decode("\r\t\x03\x1a"), (std::vector<int>{13, 9, 3, 26}));
    EXPECT_EQ(decode("\x7f\x08"), (std::vector<int>{8, 8}));
    EXPECT_EQ(decode("\xc3\xa9"), (std::vector<int>{0xC3, 0xA9}));
}

TEST(KeyDecoder, AltLettersAndDigits) {
    const std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const int starts[] = {16, 30, 44};
    for (int row = 0; row < 3; ++row) {
        for (std::size_t i = 0; i < rows[row].size(); ++i) {
            const char letter = rows[row][i];
            const int scan = starts[row] + static_cast<int>(i);
            EXPECT_EQ(decode(std::string("\x1b") + letter), extended(scan)) << letter;
            const char upper = static_cast<char>(letter - 'a' + 'A');
            if (upper == 'O') continue;  // ESC O begins a sequence, below
            EXPECT_EQ(decode(std::string("\x1b") + upper), extended(scan)) << upper;
        }
    }
    for (int digit = 1; digit <= 9; ++digit) {
        EXPECT_EQ(decode(std::string("\x1b") + static_cast<char>('0' + digit)),
                  extended(119 + digit));
    }
    EXPECT_EQ(decode("\x1b"
                     "0"),
              extended(129));
    EXPECT_EQ(decode("\x1b\t"), extended(165));
    // ESC O with nothing after it was Alt+Shift+O.
    EXPECT_EQ(decode("\x1bO"), extended(24));
    // Alt with a key that has no scan code gives nothing.
    EXPECT_EQ(decode("\x1b-"), std::vector<int>{});
    EXPECT_EQ(decode("\x1b "), std::vector<int>{});
    EXPECT_EQ(decode("\x1b\x7f"), std::vector<int>{});
}

TEST(KeyDecoder, LoneEscape) {
    EXPECT_EQ(decode("\x1b"), std::vector<int>{27});
    EXPECT_EQ(decode("\x1b\x1b"), (std::vector<int>{27, 27}));
    EXPECT_EQ(decode("\x1b\x1b[A"), (std::vector<int>{27, 0, 72}));

    KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(27).count, 0);
    EXPECT_TRUE(decoder.waiting());
    const KeyBytes escape = decoder.escapeTimeout();
    ASSERT_EQ(escape.count, 1);
    EXPECT_EQ(escape.bytes[0], 27);
    EXPECT_FALSE(decoder.waiting());
    // After the timeout the decoder starts afresh.
    EXPECT_EQ(decoder.feed('x').bytes[0], 'x');
}

TEST(KeyDecoder, SequenceSplitByteByByteGivesItsKeyOnlyAtTheEnd) {
    KeyDecoder decoder;
    const std::string_view input = "\x1b[1;5D";
    for (std::size_t i = 0; i + 1 < input.size(); ++i) {
        EXPECT_EQ(decoder.feed(static_cast<std::uint8_t>(input[i])).count, 0);
        EXPECT_TRUE(decoder.waiting());
    }
    const KeyBytes key = decoder.feed(static_cast<std::uint8_t>(input.back()));
    ASSERT_EQ(key.count, 2);
    EXPECT_EQ(key.bytes[0], 0);
    EXPECT_EQ(key.bytes[1], 115);
}

TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
    const std::string_view unknown[] = {
        "\x1b[99~",
        "\x1b[16~",
        "\x1b[E",
        "\x1b[?1;2c",
        "\x1b[<0;12;7M",
        "\x1b[200~",
        "\x1b[27;5;9~",
        "\x1b[1;2;3A",
        "\x1b[2;5A",
        "\x1b[1;17A",
        "\x1b[1;0A",
        "\x1b[I",
        "\x1b[1 q",
        "\x1b[1:5A",
        "\x1bOx",
        "\x1b[[Z",
        "\x1b[5;5$",
        "\x1b[1;5a",
        "\x1bO2;5A",
        "\x1b[123456789012345678901234567890A",
        "\x1b[99999999999999~",
        "\x1b[0;1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9~",
    };
    for (std::string_view sequence : unknown) {
        SCOPED_TRACE(testing::PrintToString(std::string(sequence)));
        EXPECT_EQ(decode(sequence), std::vector<int>{});
        // Nothing of it leaks into the keys that follow.
        EXPECT_EQ(decode(std::string(sequence) + "ab"), (std::vector<int>{'a', 'b'}));
    }
}

TEST(KeyDecoder, BrokenSequences) {
    // Escape inside a sequence begins a new one.
    EXPECT_EQ(decode("\x1b[1\x1b[A"), extended(72));
    // Another control byte breaks it off and counts as itself.
    EXPECT_EQ(decode("\x1b[1;\r"), std::vector<int>{13});
    // ESC [ with nothing after it names no key.
    EXPECT_EQ(decode("\x1b["), std::vector<int>{});
    EXPECT_EQ(decode("\x1bO\r"), std::vector<int>{13});
}

TEST(KeyDecoder, KeysInARowDecodeAsEachAlone) {
    // Any state left behind by one key would show in the next.
    std::string input;
    std::vector<int> expected;
    for (const ScanRow& row : scanTable) {
        for (int modifier = 1; modifier <= 8; ++modifier) {
            input += withModifier(row.xtermModified, modifier);
            input += "x\x1bq\x1b[99~";
            expected.push_back(0);
            expected.push_back(expectedScan(row, modifier));
            expected.insert(expected.end(), {'x', 0, 16});
        }
    }
    EXPECT_EQ(decode(input), expected);
}

}  // namespace
}  // namespace mirvo
