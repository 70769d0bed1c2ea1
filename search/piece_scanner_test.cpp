/*
 * Checks the piece scanner in two ways: against a table of results written out by hand, and
 * against a reference scan on random text. Both go through one helper, which starts a scanner,
 * feeds it the text in blocks of chosen sizes, finishes it and returns the matches with the number
 * of lines read. A result must not depend on the block sizes or the SIMD level, so the same
 * expectation is held against several of each. The table also checks the reference itself, since
 * the random test has nothing else to go by.
 */
#include "search/piece_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/reference_scan.h"

namespace mirvo {
namespace {

// Copies each text it is given, because the block it may point into is gone before the matches are
// compared.
struct Collected final : MatchSink {
    std::vector<std::pair<std::int64_t, std::string>> matches;
    void onMatch(std::int64_t lineNumber, std::string_view text) override {
        matches.emplace_back(lineNumber, std::string(text));
    }
};

// Feeds text (already in text mode) to a scanner in the given block sizes.
ReferenceScan scanInBlocks(std::string_view needle, std::string_view text,
                           const std::vector<std::size_t>& blocks,
                           SimdLevel level = bestSimdLevel()) {
    PieceScanner scanner(needle, level);
    Collected sink;
    scanner.start();
    std::size_t at = 0;
    // The sizes are used in turn and start over: 10 characters with blocks {3, 5} are fed as 3, 5
    // and 2. With no sizes the whole text is one block, and empty text is never fed at all. A size
    // of 0 must not occur alone, or the loop would never advance.
    for (std::size_t i = 0; at < text.size(); ++i) {
        const std::size_t take =
            std::min(text.size() - at, blocks.empty() ? text.size() : blocks[i % blocks.size()]);
        // A copy per block, so reading past a block's end would be caught.
        const std::string block(text.substr(at, take));
        scanner.feed(block.data(), block.size(), sink);
        at += take;
    }
    // Must come before the line number is read: in "one\nthe end" the second line is counted only
    // here.
    scanner.finish(sink);
    return {sink.matches, scanner.lineNumber()};
}

// Every level this build and this CPU can run, so each vector path is held
// against the plain model.
std::vector<SimdLevel> levelsHere() {
    // The levels build on each other: a best level of avx2 gives all three, sse2 gives two.
    std::vector<SimdLevel> levels{SimdLevel::plain};
    if (bestSimdLevel() != SimdLevel::plain) levels.push_back(SimdLevel::sse2);
    if (bestSimdLevel() == SimdLevel::avx2) levels.push_back(SimdLevel::avx2);
    return levels;
}

std::string repeated(char c, std::size_t n) {
    return std::string(n, c);
}

// The expected result holds the matches, each with its line number, then the count of all lines
// read, matching or not.
struct PieceCase {
    const char* what;
    std::string needle;
    std::string text;
    ReferenceScan expected;
};

TEST(PieceScanner, ReadsLinesInPiecesAsTheReportShowsThem) {
    const std::string x255 = repeated('x', 255);
    // The line feed counts towards a piece. 599 a's, a z and a line feed are 601 characters, cut
    // into 255, 255 and 91, so the third piece shows 89 a's before the z. Text with NULs in it
    // needs its length given, as a plain literal would end at the first one.
    const PieceCase cases[] = {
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
        {"255 characters and a line feed are two lines", "\n", x255 + "\n", {{{2, "\n"}}, 2}},
        {"256 characters and a line feed",
         "X",
         repeated('x', 256) + "\n",
         {{{1, x255}, {2, "x\n"}}, 2}},
        {"600 characters are three pieces",
         "Z",
         repeated('a', 599) + "z\n",
         {{{3, repeated('a', 89) + "z\n"}}, 3}},
        {"a hit across a piece border is not found", "AB", repeated('c', 254) + "ab\n", {{}, 2}},
        {"a NUL cuts matching and reporting",
         "AB",
         std::string("ab\0cd\nxx\0ab\n", 12),
         {{{1, "ab"}}, 2}},
        {"a last line without a line feed", "END", "one\nthe end", {{{2, "the end"}}, 2}},
        {"a needle ending in a line feed", "B\n", "ab\nb c\n", {{{1, "ab\n"}}, 2}},
        {"a needle cannot run across lines", "A\nB", "a\nb\n", {{}, 2}},
        {"bytes above 127 compare exactly",
         "CAF\xC3\xA9",
         "caf\xC3\xA9\ncaf\xC3\x89\n",
         {{{1, "caf\xC3\xA9\n"}}, 2}},
        {"empty text has no lines", "A", "", {{}, 0}},
        {"a lone line feed is a line", "A", "\n\n", {{}, 2}},
        {"a needle longer than a piece never matches",
         repeated('X', 300),
         repeated('x', 400) + "\n",
         {{}, 2}},
    };
    for (const PieceCase& c : cases) {
        for (const SimdLevel level : levelsHere()) {
            const int l = static_cast<int>(level);
            // Once as a single block, then a character at a time, so that each piece longer than
            // one character has to be put together across calls.
            EXPECT_EQ(scanInBlocks(c.needle, c.text, {}, level), c.expected) << c.what << l;
            EXPECT_EQ(scanInBlocks(c.needle, c.text, {1}, level), c.expected)
                << c.what << l << " (bytewise)";
        }
        EXPECT_EQ(referenceScan(c.needle, c.text), c.expected) << c.what << " (reference)";
    }
}

// Random text built from the hard cases: lines at the piece borders, NULs,
// long lines, needles split across blocks.
std::string randomText(std::mt19937& random) {
    // The NUL is appended apart from the nine characters before it. \xE9 and \xC9 differ only in
    // the bit that tells ASCII cases apart, so folding that bit in all bytes would show as a false
    // match.
    static const std::string alphabet = std::string("abAB \t\n\xE9\xC9", 9) + std::string(1, '\0');
    std::string text;
    const int parts = std::uniform_int_distribution<int>(0, 12)(random);
    for (int p = 0; p < parts; ++p) {
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
            case 0: {
                // Lengths around one and two full pieces: 254 leaves room for the line feed, while
                // 255 and 510 push it into a piece of its own.
                const std::size_t lengths[] = {253, 254, 255, 256, 509, 510, 511, 600, 1000};
                const std::size_t n = lengths[std::uniform_int_distribution<int>(0, 8)(random)];
                std::string line(n, 'c');
                line[std::uniform_int_distribution<std::size_t>(0, n - 1)(random)] = 'a';
                // May land on the a and replace it, so a line can hold only the b.
                line[std::uniform_int_distribution<std::size_t>(0, n - 1)(random)] = 'b';
                text += line;
                // About one line in three stays open, and the next part then continues it at
                // whatever place in a piece it had reached.
                if (random() % 3 != 0) text += '\n';
                break;
            }
            case 1:
                text += repeated('z', std::uniform_int_distribution<std::size_t>(0, 3000)(random));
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

TEST(PieceScanner, AgreesWithThePlainLineReaderOnRandomText) {
    // The fixed seed gives the same texts on each run with the same standard library; the
    // distributions may differ in another.
    std::mt19937 random(20261216);
    const std::string needles[] = {"A", "AB", "BA", "AAB", "B\n", "A\nB", " A", "\xC9", "Z"};
    for (int round = 0; round < 4000; ++round) {
        const std::string text = randomText(random);
        const std::string& needle = needles[round % std::size(needles)];
        std::vector<std::size_t> blocks;
        const int count = std::uniform_int_distribution<int>(0, 4)(random);
        for (int i = 0; i < count; ++i) {
            // At least 1, as the feeding loop needs. Up to 700, a block may be a fraction of a
            // piece or reach over two borders; no sizes at all means one block.
            blocks.push_back(std::uniform_int_distribution<std::size_t>(1, 700)(random));
        }
        const ReferenceScan expected = referenceScan(needle, text);
        for (const SimdLevel level : levelsHere()) {
            // Stops at the first mismatch, and the round and level printed are enough to find it
            // again.
            ASSERT_EQ(scanInBlocks(needle, text, blocks, level), expected)
                << "round " << round << " level " << static_cast<int>(level);
        }
    }
}

}  // namespace
}  // namespace mirvo
