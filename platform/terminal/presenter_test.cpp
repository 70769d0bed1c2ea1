/*
 * Checks the bytes the terminal session sends by playing them into an emulated terminal. A typical
 * test starts the session at a given size, enters the screen phase, changes the shared
 * screenCells() and screenCursor, repaints, and feeds what takeOutput() returns to a VtermScreen
 * to compare. Taking the output also removes it, so a test about a later frame takes the first one
 * away beforehand. A VtermScreen that is fed again must have had the frames before, since a frame
 * carries changes only.
 */
#include "platform/terminal/presenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform/terminal/terminal.h"
#include "screen/screen_buffer.h"
#include "support/expected_screen.h"
#include "support/terminal_capture.h"
#include "support/vterm_screen.h"

// The presenter as the terminal session drives it: the screen buffer
// mirrored onto a terminal, a frame at a time.

namespace mirvo {
namespace {

using test::expectMirrored;
using test::PresenterTest;
using test::VtermScreen;

// Every code and, over the screen, every attribute.
Cell patternCell(int row, int column) {
    // The character is the low byte of i, so it repeats every 256 cells; adding i / 256 gives each
    // repeat another attribute. Cell 1 gets character 1 with attribute 0x61, cell 257 character 1
    // with 0x62. The glyph checks below rely on this numbering: row 1, column 47 is cell 127, or
    // 0x7F.
    const int i = row * screenColumns + column;
    return makeCell(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 97 + i / 256));
}

void fillPattern() {
    for (int row = 0; row < screenRows; ++row) {
        for (int column = 0; column < screenColumns; ++column) {
            screenCells()[row][column] = patternCell(row, column);
        }
    }
}

TEST_F(PresenterTest, MirrorsEveryCellAndTheCursor) {
    terminalStartForTest(fd_, 25, 80);
    terminalEnterScreenPhase();
    fillPattern();
    screenCursor = {12, 34};
    terminalRepaint();

    VtermScreen terminal(25, 80);
    terminal.feed(takeOutput());
    expectMirrored(terminal);
    EXPECT_EQ(terminal.cursor(), (test::VtermPosition{12, 34}));
    EXPECT_TRUE(terminal.cursorVisible());
    // The bottom-right cell is written without scrolling the screen.
    EXPECT_EQ(terminal.scrolledLines(), 0);
    // The pattern holds byte 0x07 and the other control codes too; sent raw, they would ring the
    // bell or move the cursor.
    EXPECT_EQ(terminal.bells(), 0);
    EXPECT_EQ(terminal.title(), "");

    // Some glyphs by hand.
    EXPECT_EQ(terminal.cell(0, 0).text, " ");   // 0x00
    EXPECT_EQ(terminal.cell(0, 1).text, "☺");   // 0x01
    EXPECT_EQ(terminal.cell(0, 27).text, "←");  // 0x1B
    EXPECT_EQ(terminal.cell(1, 47).text, "⌂");  // 0x7F
    EXPECT_EQ(terminal.cell(2, 17).text, "▒");  // 0xB1
    EXPECT_EQ(terminal.cell(2, 36).text, "─");  // 0xC4
    EXPECT_EQ(terminal.cell(1, 50).text, "é");  // 0x82
}

TEST_F(PresenterTest, ClipsToASmallerTerminalWithoutWrapping) {
    terminalStartForTest(fd_, 20, 60);
    terminalEnterScreenPhase();
    fillPattern();
    // With 20 rows and the cursor in row 19 the view starts at 19 - 20 + 1 = 0, so the mirror is
    // compared without a row offset.
    screenCursor = {19, 59};
    terminalRepaint();

    VtermScreen terminal(20, 60);
    terminal.feed(takeOutput());
    expectMirrored(terminal);
    EXPECT_EQ(terminal.scrolledLines(), 0);
    EXPECT_EQ(terminal.cursor(), (test::VtermPosition{19, 59}));
    EXPECT_TRUE(terminal.cursorVisible());

    // A cursor beyond the part shown is hidden, not put somewhere else.
    screenCursor = {22, 70};
    // Row 22 moves the view down to start at row 3, which brings the cursor's row into view;
    // column 70 of 60 is what hides it. In the next case the view is back at row 0 and the column
    // alone decides again.
    terminalRepaint();
    terminal.feed(takeOutput());
    EXPECT_FALSE(terminal.cursorVisible());
    screenCursor = {3, 70};
    terminalRepaint();
    terminal.feed(takeOutput());
    EXPECT_FALSE(terminal.cursorVisible());
    screenCursor = {3, 4};
    terminalRepaint();
    terminal.feed(takeOutput());
    EXPECT_TRUE(terminal.cursorVisible());
    EXPECT_EQ(terminal.cursor(), (test::VtermPosition{3, 4}));
    expectMirrored(terminal);
}

TEST_F(PresenterTest, RepaintsInFullAfterAResize) {
    terminalStartForTest(fd_, 25, 80);
    terminalEnterScreenPhase();
    fillPattern();
    // The last row makes the view of a 20-row terminal start at 24 - 20 + 1 = 5, the offset
    // expected after the shrink.
    screenCursor = {24, 79};
    terminalRepaint();
    VtermScreen terminal(25, 80);
    terminal.feed(takeOutput());

    // Shrinking loses the cells beyond, and the rows above the cursor's
    // band of 20; growing again brings them back.
    terminal.resize(20, 60);
    // The emulator may scroll by itself when it shrinks, so its count is taken here and only
    // scrolling caused by the repaint fails the test.
    const int scrolledByResize = terminal.scrolledLines();
    terminalResizeForTest(20, 60);
    terminalRepaint();
    terminal.feed(takeOutput());
    expectMirrored(terminal, 5);
    EXPECT_EQ(terminal.scrolledLines(), scrolledByResize);

    terminal.resize(25, 80);
    terminalResizeForTest(25, 80);
    terminalRepaint();
    terminal.feed(takeOutput());
    expectMirrored(terminal);
    EXPECT_EQ(terminal.cursor(), (test::VtermPosition{24, 79}));
}

TEST_F(PresenterTest, AFrameSendsOnlyTheChangedCells) {
    terminalStartForTest(fd_, 25, 80);
    terminalEnterScreenPhase();
    fillPattern();
    terminalRepaint();
    takeOutput();

    screenCells()[0][0] = makeCell('A', 0x1F);
    screenCells()[7][40] = makeCell(0xDB, 0x4E);
    screenCells()[24][79] = makeCell('z', 0x70);
    screenCursor = {7, 41};
    terminalRepaint();
    const std::string frame = takeOutput();
    // A full frame has 2,000 cells to send, so this bound holds only if the frame is limited to
    // the changes: three cells with their moves and colours, and the cursor.
    EXPECT_LT(frame.size(), 100u);

    // On an empty terminal the frame alone writes just those cells.
    VtermScreen terminal(25, 80);
    terminal.feed(frame);
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const bool changed = (row == 0 && column == 0) || (row == 7 && column == 40) ||
                                 (row == 24 && column == 79);
            EXPECT_EQ(terminal.cell(row, column).codePoint != 0, changed) << row << "," << column;
        }
    }
    // Every other cell blank in the terminal's own colours.
    test::ExpectedScreen want;
    // The attribute's low four bits are the foreground and the bits above them the background:
    // 0x1F is 15 on 1, 0x4E is 14 on 4, 0x70 is 0 on 7.
    want.at(0, 0) = {"A", 15, 1};
    want.at(7, 40) = {"\u2588", 14, 4};
    want.at(24, 79) = {"z", 0, 7};
    want.cursor(7, 41);
    EXPECT_EQ(test::differences(terminal, want), "");

    // Nothing changed: nothing sent.
    terminalRepaint();
    EXPECT_EQ(takeOutput(), "");
}

TEST_F(PresenterTest, ColoursAreSentOnlyWhenTheyChange) {
    terminalStartForTest(fd_, 25, 80);
    terminalEnterScreenPhase();
    std::fill(&screenCells()[0][0], &screenCells()[0][0] + screenRows * screenColumns,
              makeCell(0xB1, 0x13));
    terminalRepaint();
    const std::string frame = takeOutput();
    // The reset that goes with the clear, and one colour for all 2,000 cells.
    std::size_t colourChanges = 0;
    // Each sequence is read up to the first of the final letters listed, and counts if that is
    // 'm'. A frame that used another final letter would need it added here, or the search would
    // run on into a later sequence.
    for (std::size_t at = frame.find("\x1b["); at != std::string::npos;
         at = frame.find("\x1b[", at + 1)) {
        const std::size_t end = frame.find_first_of("mHJhl", at + 2);
        if (end != std::string::npos && frame[end] == 'm') ++colourChanges;
    }
    EXPECT_EQ(colourChanges, 2u);
}

TEST_F(PresenterTest, CellsHoldingControlBytesShowOnlyGlyphs) {
    terminalStartForTest(fd_, 25, 80);
    terminalEnterScreenPhase();
    fillPattern();
    const std::string_view hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31m\x07\x08\x0a\x0d\x1b[1;1H";
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        screenCells()[3][i] = makeCell(static_cast<std::uint8_t>(hostile[i]), 0x1E);
    }
    terminalRepaint();
    const std::string frame = takeOutput();

    VtermScreen terminal(25, 80);
    terminal.feed(frame);
    expectMirrored(terminal);
    EXPECT_EQ(terminal.title(), "");
    EXPECT_EQ(terminal.bells(), 0);
    EXPECT_EQ(terminal.cell(3, 0).text, "←");
    // Index 9 of the string is its first 0x07, just after "owned".
    EXPECT_EQ(terminal.cell(3, 9).text, "•");
    // No raw control byte at all; every escape is the presenter's own CSI.
    for (char c : std::string_view("\x07\x08\x0a\x0d")) {
        // Escape is left out of this list because the frame needs it for its own sequences; the
        // loop below checks those.
        EXPECT_EQ(frame.find(c), std::string::npos) << int(c);
    }
    for (std::size_t at = frame.find('\x1b'); at != std::string::npos;
         at = frame.find('\x1b', at + 1)) {
        ASSERT_LT(at + 1, frame.size());
        EXPECT_EQ(frame[at + 1], '[');
    }
}

TEST_F(PresenterTest, BellRingsWithTheNextFrame) {
    terminalStartForTest(fd_, 25, 80);
    terminalEnterScreenPhase();
    terminalBell();
    terminalRepaint();
    VtermScreen terminal(25, 80);
    terminal.feed(takeOutput());
    EXPECT_EQ(terminal.bells(), 1);
}

TEST_F(PresenterTest, RepaintsByItselfOnceAFrameTimeHasPassed) {
    terminalStartForTest(fd_, 25, 80);
    terminalEnterScreenPhase();
    terminalRepaint();
    // With the first frame taken away, the 'x' can only come from terminalMaybeRepaint().
    takeOutput();
    screenCells()[5][5] = makeCell('x', 0x07);
    // 50 ms exceeds the 33 ms repaint interval by enough to absorb the few milliseconds'
    // resolution of the coarse clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    terminalMaybeRepaint();
    VtermScreen terminal(25, 80);
    terminal.feed(takeOutput());
    EXPECT_EQ(terminal.cell(5, 5).text, "x");
}

}  // namespace
}  // namespace mirvo
