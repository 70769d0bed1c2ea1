#include "search/line_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/reference_scan.h"
#include "support/simd_levels.h"

namespace mirvo {
namespace {

// Collects what the scanner reports. A line too long to keep is taken back
// from the whole text, as the program reads it again from the file.
struct Collected final : MatchSink {
    explicit Collected(std::string_view whole) : text(whole) {}
    std::string_view text;
    std::vector<std::pair<std::int64_t, std::string>> matches;
    int longMatches = 0;
    void onMatch(std::int64_t lineNumber, std::string_view line) override {
        matches.emplace_back(lineNumber, std::string(line));
    }
    void onLongMatch(std::int64_t lineNumber, std::uint64_t start, std::uint64_t length,
                     bool lineFeed) override {
        ++longMatches;
        std::string line(text.substr(start, length));
        if (lineFeed) line += '\n';
        matches.emplace_back(lineNumber, std::string(skipBlanks(line)));
    }
};

// Feeds text (already in text mode) to a scanner in the given block sizes
// (used in turn; none: the whole text at once).
ReferenceScan scanInBlocks(std::string_view needle, std::string_view text,
                           const std::vector<std::size_t>& blocks,
                           SimdLevel level = bestSimdLevel(), int* longMatches = nullptr,
                           std::size_t kept = keptLineLimit) {
    LineScanner scanner(needle, level, kept);
    Collected sink(text);
    scanner.start();
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
        const std::size_t take =
            std::min(text.size() - at, blocks.empty() ? text.size() : blocks[i % blocks.size()]);
        // A copy per block, so reading past a block's end would be caught.
        const std::string block(text.substr(at, take));
        scanner.feed(block.data(), block.size(), sink);
        at += take;
    }
    scanner.finish(sink);
    if (longMatches != nullptr) *longMatches = sink.longMatches;
    return {sink.matches, scanner.lineNumber()};
}

std::string repeated(char c, std::size_t n) {
    return std::string(n, c);
}

std::string withNul(std::string_view a, std::string_view b) {
    return std::string(a) + '\0' + std::string(b);
}

// The block sizes each case is read in: whole, byte by byte (short texts),
// and sizes that put block borders inside and at the ends of lines.
const std::vector<std::vector<std::size_t>> blockSplits = {{},    {1},    {7},     {255},
                                                           {256}, {4096}, {65536}, {100, 65536, 3}};

struct LineCase {
    const char* what;
    std::string needle;
    std::string text;
    ReferenceScan expected;
};

TEST(LineScanner, ReadsWholeLinesAndReportsThemWhole) {
    const std::string x600 = repeated('x', 600);
    const LineCase cases[] = {
        {"a plain match",
         "RIVER",
         "We crossed the river at dawn.\n",
         {{{1, "We crossed the river at dawn.\n"}}, 1}},
        {"leading blanks are not reported, but are matched",
         " RIVER",
         "\t  river\n",
         {{{1, "river\n"}}, 1}},
        {"a form feed is not a blank", "X", "\fx\n", {{{1, "\fx\n"}}, 1}},
        {"three hits in a line count once", "AB", "ab ab AB\n", {{{1, "ab ab AB\n"}}, 1}},
        {"254 characters and a line feed are one line",
         "Y",
         repeated('a', 253) + "y\nnext\n",
         {{{1, repeated('a', 253) + "y\n"}}, 2}},
        {"255 characters and a line feed are one line",
         "Y",
         repeated('a', 254) + "y\nnext y\n",
         {{{1, repeated('a', 254) + "y\n"}, {2, "next y\n"}}, 2}},
        {"256 characters and a line feed are one line",
         "X",
         repeated('x', 256) + "\n",
         {{{1, repeated('x', 256) + "\n"}}, 1}},
        {"600 characters are one line, numbered as one",
         "Z",
         repeated('a', 599) + "z\nz\n",
         {{{1, repeated('a', 599) + "z\n"}, {2, "z\n"}}, 2}},
        {"a hit across character 255 is found",
         "AB",
         repeated('c', 254) + "ab\n",
         {{{1, repeated('c', 254) + "ab\n"}}, 1}},
        {"a NUL before the hit hides nothing",
         "AB",
         withNul("x", "ab\n"),
         {{{1, withNul("x", "ab\n")}}, 1}},
        {"a NUL after the hit is written too",
         "AB",
         withNul("ab", "cd\n"),
         {{{1, withNul("ab", "cd\n")}}, 1}},
        {"a needle is matched across no NUL", "AB", withNul("a", "b\n"), {{}, 1}},
        {"two matching lines with NULs, in a row",
         "AB",
         withNul("ab", "1\n") + withNul(withNul("", "2"), "ab\n"),
         {{{1, withNul("ab", "1\n")}, {2, withNul(withNul("", "2"), "ab\n")}}, 2}},
        {"a NUL line of 600 characters",
         "AB",
         repeated('\0', 300) + "ab" + repeated('\0', 298) + "\n",
         {{{1, repeated('\0', 300) + "ab" + repeated('\0', 298) + "\n"}}, 1}},
        {"a last line without a line feed", "END", "one\nthe end", {{{2, "the end"}}, 2}},
        {"a long last line without a line feed",
         "END",
         "one\n" + x600 + "end",
         {{{2, x600 + "end"}}, 2}},
        {"a needle ending in a line feed", "B\n", "ab\nb c\n", {{{1, "ab\n"}}, 2}},
        {"a needle cannot run across lines", "A\nB", "a\nb\n", {{}, 2}},
        {"bytes above 127 compare exactly",
         "CAF\xC3\xA9",
         "caf\xC3\xA9\ncaf\xC3\x89\n",
         {{{1, "caf\xC3\xA9\n"}}, 2}},
        {"empty text has no lines", "A", "", {{}, 0}},
        {"a lone line feed is a line", "A", "\n\n", {{}, 2}},
        {"a needle longer than 255 characters",
         repeated('X', 300),
         repeated('x', 400) + "\n",
         {{{1, repeated('x', 400) + "\n"}}, 1}},
        {"blanks only before the hit are skipped",
         "A",
         repeated(' ', 300) + "\t a \n",
         {{{1, "a \n"}}, 1}},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(referenceScan(c.needle, c.text), c.expected) << c.what << " (reference)";
        for (const SimdLevel level : levelsHere()) {
            for (const auto& blocks : blockSplits) {
                EXPECT_EQ(scanInBlocks(c.needle, c.text, blocks, level), c.expected)
                    << c.what << ", level " << static_cast<int>(level) << ", blocks of "
                    << (blocks.empty() ? 0 : blocks[0]);
            }
        }
    }
}

// The needle at every place around the borders that matter: character 255,
// the block size, and the most a line spanning blocks may keep, in lines of
// many lengths, with and without NULs around it.
TEST(LineScanner, FindsTheNeedleWhereverItLies) {
    const std::string needle = "RIVER";
    const std::size_t n = needle.size();
    const std::size_t lengths[] = {
        254, 255, 256, 600, keptLineLimit, keptLineLimit + 1, 2 * keptLineLimit + 3, 1 << 20};
    const std::size_t borders[] = {255, 4096, 65536, keptLineLimit, 2 * keptLineLimit};
    int longSeen = 0;
    for (const std::size_t length : lengths) {
        // Where the needle begins: at the start, at the end, and from fully
        // before to fully after each border.
        std::vector<std::size_t> places = {0, length - n};
        for (const std::size_t border : borders) {
            for (std::size_t p = border - n - 1; p <= border + 1; ++p) {
                if (p + n <= length) places.push_back(p);
            }
        }
        // The longest line: a few places only, each straddling a border.
        if (length > 3 * keptLineLimit) places = {0, 65534, 2 * keptLineLimit - 2, length - n};
        for (const std::size_t place : places) {
            // Among dots at the start of the text, and among NULs after a short line.
            for (const bool nuls : {false, true}) {
                const std::string before = nuls ? "ab\n" : "";
                std::string line(length, nuls ? '\0' : '.');
                line.replace(place, n, "river");
                const std::string text = before + line + "\nnext\n";
                const std::int64_t number = before.empty() ? 1 : 2;
                const ReferenceScan expected{{{number, line + "\n"}}, number + 1};
                SCOPED_TRACE("a line of " + std::to_string(length) + ", needle at " +
                             std::to_string(place) + (nuls ? " among NULs" : "") +
                             (before.empty() ? "" : ", after a short line"));
                // Long lines in big blocks only, and on the best level.
                for (const SimdLevel level : levelsHere()) {
                    if (length >= keptLineLimit && level != bestSimdLevel()) continue;
                    for (const auto& blocks : blockSplits) {
                        if (length > 600 && blocks.size() == 1 && blocks[0] < 4096) continue;
                        int longMatches = 0;
                        ASSERT_EQ(scanInBlocks(needle, text, blocks, level, &longMatches), expected)
                            << "level " << static_cast<int>(level) << ", blocks of "
                            << (blocks.empty() ? 0 : blocks[0]);
                        longSeen += longMatches;
                    }
                }
            }
        }
    }
    // Lines longer than what is kept were read again.
    EXPECT_GT(longSeen, 0);
}

// Random text built from the hard cases: lines around 255 characters and
// around what is kept, NULs, needles split across blocks.
std::string randomText(std::mt19937& random) {
    static const std::string alphabet = std::string("abAB \t\n\xE9\xC9", 9) + std::string(1, '\0');
    std::string text;
    const int parts = std::uniform_int_distribution<int>(0, 12)(random);
    for (int p = 0; p < parts; ++p) {
        switch (std::uniform_int_distribution<int>(0, 6)(random)) {
            case 0: {
                const std::size_t lengths[] = {253, 254, 255, 256, 509, 510, 511, 600, 1000};
                const std::size_t n = lengths[std::uniform_int_distribution<int>(0, 8)(random)];
                std::string line(n, 'c');
                line[std::uniform_int_distribution<std::size_t>(0, n - 1)(random)] = 'a';
                line[std::uniform_int_distribution<std::size_t>(0, n - 1)(random)] = 'b';
                text += line;
                if (random() % 3 != 0) text += '\n';
                break;
            }
            case 1:
                text += repeated('z', std::uniform_int_distribution<std::size_t>(0, 3000)(random));
                break;
            case 2:
                if (random() % 8 == 0) {
                    text += repeated(' ', std::uniform_int_distribution<std::size_t>(
                                              keptLineLimit - 8, keptLineLimit + 8)(random));
                }
                break;
            default: {
                const int n = std::uniform_int_distribution<int>(0, 80)(random);
                for (int i = 0; i < n; ++i) {
                    text += alphabet[std::uniform_int_distribution<std::size_t>(
                        0, alphabet.size() - 1)(random)];
                }
            }
        }
    }
    return text;
}

TEST(LineScanner, AgreesWithThePlainLineReaderOnRandomText) {
    std::mt19937 random(20261216);
    const std::string needles[] = {"A", "AB", "BA", "AAB", "B\n", "A\nB", " A", "\xC9", "Z"};
    for (int round = 0; round < 4000; ++round) {
        const std::string text = randomText(random);
        const std::string& needle = needles[round % std::size(needles)];
        std::vector<std::size_t> blocks;
        const int count = std::uniform_int_distribution<int>(0, 4)(random);
        for (int i = 0; i < count; ++i) {
            blocks.push_back(std::uniform_int_distribution<std::size_t>(1, 700)(random));
        }
        if (text.size() > 20000 && !blocks.empty()) blocks.push_back(65536);
        // Keeping little of a line sends many lines to be read again.
        const std::size_t kept = round % 2 == 0 ? keptLineLimit : 1 + random() % 300;
        const ReferenceScan expected = referenceScan(needle, text);
        for (const SimdLevel level : levelsHere()) {
            ASSERT_EQ(scanInBlocks(needle, text, blocks, level, nullptr, kept), expected)
                << "round " << round << " level " << static_cast<int>(level) << " keeping " << kept;
        }
    }
}

}  // namespace
}  // namespace mirvo
