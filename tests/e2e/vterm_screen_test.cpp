// The screen reader itself: the end-to-end tests trust it to report what a
// terminal shows, so its translations are checked against known sequences.

#include "support/vterm_screen.h"

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

// ANSI gives red bit 0 and blue bit 2 while the PC numbers have them the other way round, so 31
// reads as 4 and 33 (red plus green) as 6; the bright 90s add 8, which makes 91 read as 12.
TEST(VtermScreenTest, AnsiColoursReadAsPcColourNumbers) {
    struct Case {
        const char* sgr;
        int foreground;
        int background;
    };
    // PC order: black, blue, green, cyan, red, magenta, brown, light grey.
    const Case cases[] = {
        {"\x1b[30;40m", 0, 0},
        {"\x1b[31;44m", 4, 1},
        {"\x1b[32;42m", 2, 2},
        {"\x1b[33;46m", 6, 3},
        {"\x1b[34;41m", 1, 4},
        {"\x1b[35;45m", 5, 5},
        {"\x1b[36;43m", 3, 6},
        {"\x1b[37;47m", 7, 7},
        {"\x1b[90;40m", 8, 0},
        {"\x1b[91;40m", 12, 0},
        {"\x1b[93;40m", 14, 0},
        {"\x1b[94;40m", 9, 0},
        {"\x1b[96;40m", 11, 0},
        {"\x1b[97;40m", 15, 0},
        {"\x1b[0m", kDefaultColour, kDefaultColour},
        {"\x1b[38;5;100;48;2;1;2;3m", kOtherColour, kOtherColour},
    };
    for (const Case& c : cases) {
        VtermScreen screen(2, 10);
        screen.feed(std::string(c.sgr) + "x");
        const VtermCell cell = screen.cell(0, 0);
        // Skipping the first byte drops the ESC, so a failure message shows the sequence instead
        // of recolouring the terminal it is printed on.
        EXPECT_EQ(cell.text, "x") << c.sgr + 1;
        EXPECT_EQ(cell.foreground, c.foreground) << c.sgr + 1;
        EXPECT_EQ(cell.background, c.background) << c.sgr + 1;
    }
}

TEST(VtermScreenTest, TextCursorBellTitleAndBlink) {
    VtermScreen screen(3, 10);
    screen.feed(
        "ab\x1b[5m\xe2\x96\x91\x1b[0m  \r\n\x07\x1b]2;hello\x07\x1b[?25l"
        "caf\xc3\xa9");
    // The two spaces written after the shade are trimmed from the text, and the untouched third
    // row still gives its newline.
    EXPECT_EQ(screen.text(), "ab\xe2\x96\x91\ncaf\xc3\xa9\n\n");
    EXPECT_EQ(screen.cell(0, 2).codePoint, U'\u2591');
    EXPECT_TRUE(screen.cell(0, 2).blink);
    EXPECT_FALSE(screen.cell(0, 1).blink);
    // A written space stays in its cell although the text drops it; a cell never written has code
    // point 0.
    EXPECT_EQ(screen.cell(0, 3).text, " ");
    EXPECT_EQ(screen.cell(2, 0).codePoint, 0U);
    // The last letter is two bytes but one column, so four letters leave the cursor at column 4.
    EXPECT_EQ(screen.cursor(), (VtermPosition{1, 4}));
    EXPECT_FALSE(screen.cursorVisible());
    // Two BEL bytes were fed, but the second only ends the title sequence.
    EXPECT_EQ(screen.bells(), 1);
    EXPECT_EQ(screen.title(), "hello");
}

TEST(VtermScreenTest, ScrollsCountsAndAnswersQueries) {
    VtermScreen screen(2, 5);
    screen.feed("1\r\n2\r\n3\x1b[6n");
    EXPECT_EQ(screen.text(), "2\n3\n");
    EXPECT_EQ(screen.scrolledLines(), 1);
    // The query is answered counting from 1: row 1, column 1 here becomes "2;2". Taking the
    // replies also empties them.
    EXPECT_EQ(screen.takeReplies(), "\x1b[2;2R");
    EXPECT_EQ(screen.takeReplies(), "");
    screen.resize(4, 8);
    EXPECT_EQ(screen.rows(), 4);
    EXPECT_EQ(screen.rowText(3), "");
}

}  // namespace
}  // namespace mirvo::test
