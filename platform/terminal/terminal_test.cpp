#include "platform/terminal/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/screen_buffer.h"
#include "support/expected_screen.h"
#include "support/terminal_capture.h"
#include "support/vterm_screen.h"

// The terminal session: the line phase, plain mode, and the ends and stops
// that give the terminal back.

namespace mirvo {
namespace {

using test::expectMirrored;
using test::kDefaultColour;
using test::PresenterTest;
using test::VtermScreen;

// Line phase: what consoleWrite sends as a teletype would.
void writeLine(std::string_view text, std::uint8_t attribute) {
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == 7 || byte == 8 || byte == 10 || byte == 13) {
            terminalLineControl(byte);
        } else {
            terminalLineGlyph(byte, attribute);
        }
    }
}

TEST_F(PresenterTest, LinePhaseWritesGlyphsInColourAndResetsBeforeEachLineFeed) {
    terminalStartForTest(fd_, 5, 80);
    VtermScreen terminal(5, 80);
    writeLine("usage\x1b", 0x07);
    writeLine("X\r\n", 0x4E);
    writeLine("ab\bc\a\r\n", 0x07);
    for (int i = 0; i < 5; ++i)
        writeLine("line\r\n", 0x4F);
    terminalRepaint();  // flushes
    const std::string output = takeOutput();
    terminal.feed(output);

    // Scrolled off: the first two lines. The start-up attribute 0x07 is
    // light grey on black, not the terminal's defaults.
    EXPECT_EQ(terminal.scrolledLines(), 3);
    EXPECT_EQ(terminal.bells(), 1);
    EXPECT_EQ(terminal.rowText(0), "line");
    EXPECT_EQ(terminal.cell(0, 0).foreground, 15);
    EXPECT_EQ(terminal.cell(0, 0).background, 4);
    // What scrolled in after a coloured line is in the terminal's colours.
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(terminal.cell(row, 10).background, kDefaultColour) << row;
    }
    EXPECT_NE(output.find("\x1b[0m\n"), std::string::npos);
    EXPECT_EQ(output.find("m\x1b["), std::string::npos) << "two colour changes in a row";
}

TEST_F(PresenterTest, LinePhaseTextAndBackspace) {
    terminalStartForTest(fd_, 25, 80);
    writeLine("ab\bc\x1b[2J\r\n", 0x07);
    writeLine("caf\x82", 0x0A);
    terminalRepaint();
    VtermScreen terminal(25, 80);
    terminal.feed(takeOutput());
    EXPECT_EQ(terminal.rowText(0), "ac←[2J");
    EXPECT_EQ(terminal.cell(0, 0).foreground, 7);
    EXPECT_EQ(terminal.cell(0, 0).background, 0);
    EXPECT_EQ(terminal.rowText(1), "café");
    EXPECT_EQ(terminal.cell(1, 3).foreground, 10);
}

TEST_F(PresenterTest, PlainModeWritesTextOnlyAndTheFinalScreenAtTheEnd) {
    terminalStartPlainForTest(fd_);
    writeLine("\aUNABLE\x01 \x1b[1m caf\x82\r\n", 0x1F);
    terminalRepaint();
    EXPECT_EQ(takeOutput(), "UNABLE☺ ←[1m café\r\n");

    terminalEnterScreenPhase();
    screenCells()[0][0] = makeCell('S', 0x1F);
    screenCells()[0][1] = makeCell(0xC4, 0x1F);
    screenCells()[2][78] = makeCell('x', 0x07);
    screenCells()[2][79] = makeCell(0, 0x70);
    screenCells()[24][0] = makeCell(0xDB, 0x07);
    terminalBell();
    terminalRepaint();
    terminalMaybeRepaint();
    EXPECT_EQ(takeOutput(), "");

    terminalFinish();
    std::string expected = "S─\n\n" + std::string(78, ' ') + "x\n";
    for (int row = 3; row < 24; ++row)
        expected += "\n";
    expected += "█\n";
    EXPECT_EQ(takeOutput(), expected);
    terminalFinish();
    EXPECT_EQ(takeOutput(), "");
}

TEST_F(PresenterTest, FinishLeavesTheCursorForTheShell) {
    const struct {
        int rows;
        ScreenPosition cursor;
        test::VtermPosition left;
        int scrolled;
    } cases[] = {
        {25, {24, 0}, {24, 0}, 0},  // the summary's row 25, cleared for the prompt
        {25, {10, 5}, {11, 0}, 0}, {25, {24, 5}, {24, 0}, 1},
        {24, {23, 2}, {23, 0}, 1},  // the summary's cursor: a 24-row terminal scrolls one row
        {24, {24, 0}, {23, 0}, 0},  // rows 2 to 25 in view: the cursor's row is the last
        {20, {23, 2}, {19, 0}, 1},  // rows 5 to 24 in view, then one scrolled
        {30, {24, 7}, {25, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rows << " rows, cursor " << c.cursor.row << "," << c.cursor.column);
        terminalStartForTest(fd_, c.rows, 80);
        takeOutput();
        terminalEnterScreenPhase();
        std::fill(&screenCells()[0][0], &screenCells()[0][0] + screenRows * screenColumns,
                  makeCell('#', 0x1E));
        screenCursor = c.cursor;
        terminalFinish();
        VtermScreen terminal(c.rows, 80);
        terminal.feed(takeOutput());
        EXPECT_EQ(terminal.cursor(), c.left);
        EXPECT_TRUE(terminal.cursorVisible());
        EXPECT_EQ(terminal.scrolledLines(), c.scrolled);
        // The last screen stays standing.
        EXPECT_EQ(terminal.cell(0, 0).text, "#");
        // The shell writes in the terminal's own colours.
        terminal.feed("$");
        EXPECT_EQ(terminal.cell(c.left.row, c.left.column).foreground, kDefaultColour);
        EXPECT_EQ(terminal.cell(c.left.row, c.left.column).background, kDefaultColour);
        terminalFinish();
        EXPECT_EQ(takeOutput(), "");
    }
}

// A stop or a signal's end: wherever the console cursor was, the shell finds
// the cursor in column 1 below the screen's last visible row, the screen
// scrolled up one row where the terminal has no row below it; on a continue
// the screen is whole again at the top-left corner.
TEST_F(PresenterTest, SuspendLeavesTheCursorBelowTheScreenAndResumeRepaintsIt) {
    const struct {
        int rows;
        test::VtermPosition left;
        int scrolled;
    } cases[] = {
        {25, {24, 0}, 1}, {20, {19, 0}, 1}, {30, {25, 0}, 0},  // below row 25, with room to spare
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows");
        terminalStartForTest(fd_, c.rows, 80);
        terminalEnterScreenPhase();
        for (int row = 0; row < screenRows; ++row) {
            std::fill(screenCells()[row], screenCells()[row] + screenColumns,
                      makeCell(static_cast<std::uint8_t>('A' + row), 0x1E));
        }
        screenCursor = {2, 60};
        VtermScreen terminal(c.rows, 80);
        terminalRepaint();
        terminalSuspend();
        terminal.feed(takeOutput());
        EXPECT_EQ(terminal.cursor(), c.left);
        EXPECT_TRUE(terminal.cursorVisible());
        EXPECT_EQ(terminal.scrolledLines(), c.scrolled);
        EXPECT_EQ(terminal.rowText(0), std::string(80, static_cast<char>('A' + c.scrolled)));
        // Nothing on the cursor's row; the shell writes in its own colours.
        EXPECT_EQ(terminal.rowText(c.left.row), "");
        terminal.feed("$");
        EXPECT_EQ(terminal.cell(c.left.row, 0).background, kDefaultColour);

        terminal.feed("\r\n[1]+  Stopped\r\n$ fg\r\n");
        terminalResume();
        terminal.feed(takeOutput());
        expectMirrored(terminal);
        EXPECT_EQ(terminal.cursor(), (test::VtermPosition{2, 60}));
        terminalStopForTest();
        takeOutput();
    }
}

// Memory ran out: the bell and the message on a line of their own, below the
// screen on a terminal, after the final screen's text in plain mode, and on
// a fresh line in the line phase. Later ends add nothing.
TEST_F(PresenterTest, FailureWritesItsMessageOnALineOfItsOwn) {
    terminalStartForTest(fd_, 25, 80);
    writeLine("UNABLE", 0x07);
    terminalFailure("OUT OF MEMORY");
    EXPECT_EQ(takeOutput(), "\x1b[0;37;40mUNABLE\x1b[0m\r\n\aOUT OF MEMORY\r\n");

    terminalStartPlainForTest(fd_);
    takeOutput();
    writeLine("UNABLE", 0x07);
    terminalFailure("OUT OF MEMORY");
    EXPECT_EQ(takeOutput(), "UNABLE\r\nOUT OF MEMORY\r\n");

    terminalStartPlainForTest(fd_);
    terminalEnterScreenPhase();
    screenCells()[0][0] = makeCell('S', 0x1F);
    terminalFailure("OUT OF MEMORY");
    EXPECT_EQ(takeOutput(), "S" + std::string(25, '\n') + "OUT OF MEMORY\n");
    terminalFinish();
    terminalFailure("OUT OF MEMORY");
    EXPECT_EQ(takeOutput(), "");
}

TEST_F(PresenterTest, EverythingIsANoOpBeforeStart) {
    testing::internal::CaptureStdout();
    writeLine("text\r\n", 0x1F);
    terminalBell();
    terminalEnterScreenPhase();
    terminalRepaint();
    terminalMaybeRepaint();
    terminalFinish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(terminalInScreenPhase());
}

}  // namespace
}  // namespace mirvo
