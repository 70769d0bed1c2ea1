#include "platform/terminal/terminal.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>

#include "screen/cp437.h"
#include "screen/screen_buffer.h"
#include "support/expected_screen.h"
#include "support/vterm_screen.h"

namespace mirvo {
namespace {

using test::kDefaultColour;
using test::VtermScreen;

// Every code and, over the screen, every attribute.
Cell patternCell(int row, int column) {
    const int i = row * screenColumns + column;
    return makeCell(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 97 + i / 256));
}

void fillPattern() {
    for (int row = 0; row < screenRows; ++row) {
        for (int column = 0; column < screenColumns; ++column) {
            screenCells[row][column] = patternCell(row, column);
        }
    }
}

// The terminal's top-left cells as screenCells shows them from its row `top`
// on: each code as its code page 437 glyph (0x00 a blank), the attribute's
// colours and blink.
test::ExpectedScreen mirrored(const VtermScreen& terminal, int top = 0) {
    test::ExpectedScreen want(std::min(screenRows - top, terminal.rows()),
                              std::min(screenColumns, terminal.columns()));
    for (int row = 0; row < want.rows(); ++row) {
        for (int column = 0; column < want.columns(); ++column) {
            const Cell cell = screenCells[top + row][column];
            const int attribute = cellAttribute(cell);
            want.at(row, column) = {std::string(cp437Utf8(cellCharacter(cell))), attribute & 0x0F,
                                    attribute >> 4 & 0x07, (attribute & 0x80) != 0};
        }
    }
    return want;
}

// Compares the terminal's top-left cells with screenCells from its row `top`
// on: glyph, colours, blink.
void expectMirrored(const VtermScreen& terminal, int top = 0) {
    EXPECT_EQ(test::differences(terminal, mirrored(terminal, top)), "");
}

class PresenterTest : public testing::Test {
  protected:
    void SetUp() override {
        fd_ = ::memfd_create("terminal", 0);
        ASSERT_GE(fd_, 0);
        std::fill(&screenCells[0][0], &screenCells[0][0] + screenRows * screenColumns,
                  makeCell(' ', 0x07));
        screenCursor = {};
    }
    void TearDown() override {
        terminalStopForTest();
        ::close(fd_);
    }

    // The bytes the presenter wrote since the last call.
    std::string takeOutput() {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, sizeof buffer, read_);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
            read_ += got;
        }
        return bytes;
    }

    int fd_ = -1;
    off_t read_ = 0;
};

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
    screenCursor = {24, 79};
    terminalRepaint();
    VtermScreen terminal(25, 80);
    terminal.feed(takeOutput());

    // Shrinking loses the cells beyond, and the rows above the cursor's
    // band of 20; growing again brings them back.
    terminal.resize(20, 60);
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

    screenCells[0][0] = makeCell('A', 0x1F);
    screenCells[7][40] = makeCell(0xDB, 0x4E);
    screenCells[24][79] = makeCell('z', 0x70);
    screenCursor = {7, 41};
    terminalRepaint();
    const std::string frame = takeOutput();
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
    std::fill(&screenCells[0][0], &screenCells[0][0] + screenRows * screenColumns,
              makeCell(0xB1, 0x13));
    terminalRepaint();
    const std::string frame = takeOutput();
    // The reset that goes with the clear, and one colour for all 2,000 cells.
    std::size_t colourChanges = 0;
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
        screenCells[3][i] = makeCell(static_cast<std::uint8_t>(hostile[i]), 0x1E);
    }
    terminalRepaint();
    const std::string frame = takeOutput();

    VtermScreen terminal(25, 80);
    terminal.feed(frame);
    expectMirrored(terminal);
    EXPECT_EQ(terminal.title(), "");
    EXPECT_EQ(terminal.bells(), 0);
    EXPECT_EQ(terminal.cell(3, 0).text, "←");
    EXPECT_EQ(terminal.cell(3, 9).text, "•");
    // No raw control byte at all; every escape is the presenter's own CSI.
    for (char c : std::string_view("\x07\x08\x0a\x0d")) {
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
    takeOutput();
    screenCells[5][5] = makeCell('x', 0x07);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    terminalMaybeRepaint();
    VtermScreen terminal(25, 80);
    terminal.feed(takeOutput());
    EXPECT_EQ(terminal.cell(5, 5).text, "x");
}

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
    screenCells[0][0] = makeCell('S', 0x1F);
    screenCells[0][1] = makeCell(0xC4, 0x1F);
    screenCells[2][78] = makeCell('x', 0x07);
    screenCells[2][79] = makeCell(0, 0x70);
    screenCells[24][0] = makeCell(0xDB, 0x07);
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
        std::fill(&screenCells[0][0], &screenCells[0][0] + screenRows * screenColumns,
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
            std::fill(screenCells[row], screenCells[row] + screenColumns,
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
    screenCells[0][0] = makeCell('S', 0x1F);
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
