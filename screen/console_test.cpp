#include "screen/console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "screen/screen_buffer.h"

namespace mirvo {
namespace {

// What the console handed to the terminal, in order.
struct Event {
    char kind;  // 'g' glyph, 'c' line-phase control, 'b' screen-phase bell
    int value;
    int attribute;
    bool operator==(const Event&) const = default;
};
// Lets a failed comparison print events readably. The stream goes back to decimal at the end, or
// the value of the next event in the same list would come out in hex.
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.kind << '(' << e.value << ", 0x" << std::hex << e.attribute << std::dec << ')';
}

// At namespace scope because ConsoleOutput holds plain function pointers: the lambdas below cannot
// capture, so they need a vector they can reach without it.
std::vector<Event> events;
const ConsoleOutput recorder{
    [](std::uint8_t code, std::uint8_t attribute) {
        events.push_back({'g', code, attribute});
    },
    [](std::uint8_t control) {
        events.push_back({'c', control, 0});
    },
    [] {
        // The screen-phase bell passes no code, so 7 is filled in here; the kind 'b' is what tells
        // it from the line-phase {'c', 7, 0}.
        events.push_back({'b', 7, 0});
    },
    [] {},
    [] {},
};

// The events expected when text arrives byte by byte as glyphs. The cast to an unsigned byte
// matters where char is signed: "\x82" would otherwise become -126 and never equal the 130 that
// the recorder stores.
std::vector<Event> glyphs(std::string_view text, int attribute) {
    std::vector<Event> out;
    for (char c : text)
        out.push_back({'g', static_cast<std::uint8_t>(c), attribute});
    return out;
}

// The characters of screen row `row`, columns `left` to `right` (1-based).
std::string rowText(int row, int left = 1, int right = screenColumns) {
    std::string text;
    for (int column = left; column <= right; ++column) {
        text += static_cast<char>(cellCharacter(screenCells()[row - 1][column - 1]));
    }
    return text;
}

Cell cellAt(int row, int column) {
    return screenCells()[row - 1][column - 1];
}

class ConsoleTest : public testing::Test {
  protected:
    void SetUp() override {
        resetConsole();
        setConsoleOutput(&recorder);
        // Emptied last, so a test sees just the events it causes itself.
        events.clear();
    }
    void TearDown() override {
        // The recorder is disconnected before the reset, and the reset leaves the global console
        // in its start-up state for whatever test runs next.
        setConsoleOutput(nullptr);
        resetConsole();
    }
};

TEST_F(ConsoleTest, StartsWithTheWholeScreenInLightGreyAtTheTopLeft) {
    EXPECT_EQ(textAttribute(), 0x07);
    EXPECT_EQ(cursorX(), 1);
    EXPECT_EQ(cursorY(), 1);
    // A position outside the window is ignored, so reaching (80, 25) shows that the window extends
    // to the screen's last corner.
    goTo(80, 25);
    EXPECT_EQ(cursorX(), 80);
    EXPECT_EQ(cursorY(), 25);
}

// The steps build on one another from the start-up 0x07, so their order matters. Background 9
// counts as 9 & 7 = 1 and turns 0x4F into 0x1F; colour 0x93 counts as 0x93 & 0x0F = 3 and turns
// that into 0x13, background kept.
TEST_F(ConsoleTest, ColourChangesKeepTheOtherFields) {
    struct Step {
        char which;  // 'f' setTextColour, 'b' setTextBackground
        int colour;
        int attribute;
    };
    // clang-format off
    constexpr Step steps[] = {
        {'f', 14, 0x0E},
        {'b', 1, 0x1E},
        {'f', 15, 0x1F},
        {'b', 4, 0x4F},
        {'b', 9, 0x1F},     // only bits 0-2 of a background count
        {'f', 0x93, 0x13},  // only bits 0-3: the blink bit is not set
        {'f', 0, 0x10},
        {'b', 0, 0x00},
        {'f', 7, 0x07},
    };
    // clang-format on
    for (const Step& s : steps) {
        if (s.which == 'f') setTextColour(s.colour);
        if (s.which == 'b') setTextBackground(s.colour);
        EXPECT_EQ(textAttribute(), s.attribute) << s.which << ' ' << s.colour;
    }
}

// Line phase: the text goes to the terminal, the cells stay as they are.
TEST_F(ConsoleTest, LinePhaseSendsGlyphsAndControlsToTheTerminal) {
    setTextColour(14);
    consoleWrite("Hi\a\b\t\r\n");
    // Of the control bytes here only the tab travels as a glyph, with its code 9 and the current
    // attribute; the other four act and carry no colour.
    std::vector<Event> expected = glyphs("Hi", 0x0E);
    expected.push_back({'c', 7, 0});
    expected.push_back({'c', 8, 0});
    expected.push_back({'g', 9, 0x0E});
    expected.push_back({'c', 13, 0});
    expected.push_back({'c', 10, 0});
    EXPECT_EQ(events, expected);
    for (int row = 1; row <= screenRows; ++row)
        EXPECT_EQ(rowText(row), std::string(80, ' '));
    // The attribute is the high byte and the character the low one: a blank in 0x07. With colour
    // 14 in force, a blank written by mistake would be 0x0E20, which the character comparison
    // above could not tell apart.
    EXPECT_EQ(cellAt(1, 1), 0x0720);
}

TEST_F(ConsoleTest, LinePhaseConvertsUtf8AndShowsGlyphBytesAsCells) {
    // Both ways of writing a line feed, side by side: the one in the format arrives as a control,
    // the one given to consoleWriteGlyphs as glyph 10. The two UTF-8 bytes of the argument arrive
    // as the single code 0x82.
    consolePrint("%s\n", "caf\xC3\xA9");
    consoleWriteGlyphs("\a\n");
    std::vector<Event> expected = glyphs("caf\x82", 0x07);
    expected.push_back({'c', 10, 0});
    expected.push_back({'g', 7, 0x07});
    expected.push_back({'g', 10, 0x07});
    EXPECT_EQ(events, expected);
}

// A message naming a file: the name's control bytes reach the terminal as
// glyphs, the message's own bell and line ends as controls.
TEST_F(ConsoleTest, LinePhasePrintShowsTheArgumentsControlBytesAsGlyphs) {
    consolePrint("\aOPEN %s\r\n", "A\rB\a\b\n\x1b[2J");
    std::vector<Event> expected{{'c', 7, 0}};
    const std::vector<Event> text = glyphs("OPEN A\rB\a\b\n\x1b[2J", 0x07);
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back({'c', 13, 0});
    expected.push_back({'c', 10, 0});
    EXPECT_EQ(events, expected);
}

TEST_F(ConsoleTest, WindowClearAndValidWindowChangeEndTheLinePhase) {
    setWindow(0, 1, 80, 25);  // ignored: still the line phase
    consoleWrite("a");
    EXPECT_EQ(events, glyphs("a", 0x07));

    events.clear();
    // The same window as at start-up. That it is valid is enough to end the line phase; it need
    // not change anything. From here "b" goes to a cell, and the bell arrives through the other
    // callback.
    setWindow(1, 1, 80, 25);
    consoleWrite("b\a");
    EXPECT_EQ(events, (std::vector<Event>{{'b', 7, 0}}));
    EXPECT_EQ(rowText(1, 1, 2), "b ");
}

TEST_F(ConsoleTest, ClearWindowEndsTheLinePhase) {
    setTextBackground(1);
    clearWindow();
    consoleWrite("x");
    EXPECT_TRUE(events.empty());
    // Background 1 and the start-up foreground 7 give 0x17, in the cleared cells as in the written
    // one.
    EXPECT_EQ(cellAt(1, 1), makeCell('x', 0x17));
    EXPECT_EQ(cellAt(25, 80), makeCell(' ', 0x17));
}

// The terminal learns once that the screen phase began, before the first
// cell is drawn, and may show the cells after every screen-phase write, never
// in the line phase, where it got the text itself.
TEST(ConsoleOutputTest, ScreenPhaseIsAnnouncedOnceAndEveryWriteMayBeShown) {
    static std::vector<std::string> calls;
    calls.clear();
    static const ConsoleOutput counter{
        [](std::uint8_t, std::uint8_t) { calls.push_back("glyph"); },
        [](std::uint8_t) { calls.push_back("control"); },
        [] { calls.push_back("bell"); },
        [] { calls.push_back("enter " + std::to_string(cellCharacter(screenCells()[0][0]))); },
        [] { calls.push_back("present"); },
    };
    resetConsole();
    setConsoleOutput(&counter);
    consoleWrite("a\r\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"glyph", "control", "control"}));

    calls.clear();
    screenCells()[0][0] = makeCell('z', 0x07);
    clearWindow();
    setWindow(1, 1, 80, 25);
    consoleWrite("b");
    consolePrint("%s", "c");
    consoleWriteGlyphs("\a");
    consoleWrite("\a");
    EXPECT_EQ(calls, (std::vector<std::string>{"enter 122", "present", "present", "present", "bell",
                                               "present"}));

    setConsoleOutput(nullptr);
    calls.clear();
    consoleWrite("d\a");
    EXPECT_TRUE(calls.empty());
    resetConsole();
}

// A 4-by-3 window at screen columns 3-6, rows 2-4, cleared in yellow on
// blue, on a screen of '.' in black on light grey.
class WindowTest : public ConsoleTest {
  protected:
    // Differs from the window's cells in both character and attribute, so a stray blank or a stray
    // colour outside the window is noticed.
    static constexpr Cell backdrop = makeCell('.', 0x70);
    static constexpr int left = 3, top = 2, right = 6, bottom = 4;

    void SetUp() override {
        ConsoleTest::SetUp();
        consoleEnterScreenPhase();
        for (auto& row : screenCells())
            std::fill(std::begin(row), std::end(row), backdrop);
        setWindow(left, top, right, bottom);
        setTextColour(14);
        setTextBackground(1);
        clearWindow();
    }

    std::vector<std::string> window() const {
        return {rowText(top, left, right), rowText(top + 1, left, right),
                rowText(bottom, left, right)};
    }

    void expectOutsideUntouched() const {
        for (int row = 1; row <= screenRows; ++row) {
            for (int column = 1; column <= screenColumns; ++column) {
                const bool inside =
                    row >= top && row <= bottom && column >= left && column <= right;
                if (!inside) {
                    EXPECT_EQ(cellAt(row, column), backdrop) << row << ',' << column;
                }
            }
        }
    }

    // Checks the cursor twice: within the window counting from 1, and as screenCursor, which
    // counts from 0 over the whole screen. Window position (1, 1) is therefore row 1, column 2 of
    // screenCursor. Valid only while the fixture's own window is set.
    void expectCursor(int x, int y) const {
        EXPECT_EQ(cursorX(), x);
        EXPECT_EQ(cursorY(), y);
        EXPECT_EQ(screenCursor.row, top - 1 + y - 1);
        EXPECT_EQ(screenCursor.column, left - 1 + x - 1);
    }
};

TEST_F(WindowTest, WriteWrapsScrollsAndObeysControls) {
    struct Case {
        const char* text;
        std::vector<std::string> window;
        int x, y;
    };
    // Each text starts in a freshly cleared window. The longest one traced: "thre" fills the
    // bottom row and scrolls at once, leaving "two", "thre" and a blank row; "e" and its line end
    // scroll again; "four" fills the bottom row and scrolls a third time, so "e" and "four" remain
    // above a blank row.
    const Case cases[] = {
        {"ab", {"ab  ", "    ", "    "}, 3, 1},
        // A character in the last column moves the cursor to the next row at once.
        {"abcd", {"abcd", "    ", "    "}, 1, 2},
        {"abcdefghij", {"abcd", "efgh", "ij  "}, 3, 3},
        // ... and in the bottom-right corner it scrolls the window at once.
        {"abcdefghijkl", {"efgh", "ijkl", "    "}, 1, 3},
        {"abcdefghijklm", {"efgh", "ijkl", "m   "}, 2, 3},
        // Line feed keeps the column; carriage return goes to the left edge.
        {"ab\ncd", {"ab  ", "  cd", "    "}, 1, 3},
        {"ab\rX", {"Xb  ", "    ", "    "}, 2, 1},
        {"ab\r\ncd", {"ab  ", "cd  ", "    "}, 3, 2},
        {"\n\n\nx", {"    ", "    ", "x   "}, 2, 3},
        {"one\r\ntwo\r\nthree\r\nfour", {"e   ", "four", "    "}, 1, 3},
        // Backspace erases nothing and stops at the left edge, even after a wrap.
        {"abc\b\b", {"abc ", "    ", "    "}, 2, 1},
        {"a\b\bX", {"X   ", "    ", "    "}, 2, 1},
        {"abcd\b", {"abcd", "    ", "    "}, 1, 2},
        // The bell and a tab: no cell for the one, one cell for the other.
        {"a\ab", {"ab  ", "    ", "    "}, 3, 1},
        {"a\tb", {"a\tb ", "    ", "    "}, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        clearWindow();
        consoleWrite(c.text);
        EXPECT_EQ(window(), c.window);
        expectCursor(c.x, c.y);
        for (int row = top; row <= bottom; ++row) {
            for (int column = left; column <= right; ++column) {
                // Holds for written, cleared and scrolled-in cells alike, because the current
                // attribute does not change during these cases.
                EXPECT_EQ(cellAttribute(cellAt(row, column)), 0x1E);
            }
        }
        expectOutsideUntouched();
    }
}

TEST_F(WindowTest, BellRingsInTheScreenPhase) {
    consoleWrite("\a\a");
    EXPECT_EQ(events, (std::vector<Event>{{'b', 7, 0}, {'b', 7, 0}}));
    expectCursor(1, 1);
}

TEST_F(WindowTest, ScrolledInRowIsBlankInTheCurrentAttribute) {
    // Fills two rows without scrolling and leaves the cursor at (1, 3). After the colour change,
    // "ij" lands in the bottom row and the two line feeds scroll it up to the top. Its row keeps
    // two blanks from the first clear in 0x1E, while the rows that scrolled in are 0x4E.
    consoleWrite("abcdefgh");
    setTextBackground(4);
    consoleWrite("ij\r\n\n");
    EXPECT_EQ(window(), (std::vector<std::string>{"ij  ", "    ", "    "}));
    EXPECT_EQ(cellAttribute(cellAt(top, left)), 0x4E);      // written
    EXPECT_EQ(cellAttribute(cellAt(top, right)), 0x1E);     // cleared before
    EXPECT_EQ(cellAttribute(cellAt(top + 1, left)), 0x4E);  // scrolled in
    EXPECT_EQ(cellAttribute(cellAt(bottom, right)), 0x4E);  // scrolled in
    expectOutsideUntouched();
}

TEST_F(WindowTest, GlyphWritesStoreControlBytesAsCells) {
    // The line feed takes the fourth cell and so completes the row; the wrap comes from the full
    // row, not from the line feed. The last two bytes follow on the second row.
    consoleWriteGlyphs("a\a\b\nb\r");
    EXPECT_EQ(window(), (std::vector<std::string>{"a\a\b\n", "b\r  ", "    "}));
    expectCursor(3, 2);
    EXPECT_TRUE(events.empty());
}

TEST_F(WindowTest, GoToOutsideTheWindowIsIgnored) {
    struct Case {
        int x, y;
        bool moves;
    };
    constexpr Case cases[] = {
        {1, 1, true},  {4, 3, true},  {2, 2, true},   {0, 1, false},   {5, 1, false},
        {1, 0, false}, {1, 4, false}, {-1, 2, false}, {80, 25, false},
    };
    for (const Case& c : cases) {
        // A known start away from the corners, so an ignored call can be told from one that clamps
        // to the nearest edge. (80, 25) is on the screen but not in this window.
        goTo(3, 2);
        goTo(c.x, c.y);
        if (c.moves) {
            expectCursor(c.x, c.y);
        } else {
            expectCursor(3, 2);
        }
    }
}

TEST_F(WindowTest, InvalidWindowsAreIgnored) {
    struct Case {
        int left, top, right, bottom;
    };
    // The first four break one screen limit each, the next two have their edges reversed. The last
    // two are in proper order and fail only because they lie off the screen.
    constexpr Case invalid[] = {
        {0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},   {1, 1, 80, 26},
        {5, 1, 4, 25},  {1, 5, 80, 4},  {-3, -3, -1, -1}, {81, 26, 81, 26},
    };
    // Not the top-left corner: an accepted window would send the cursor to (1, 1), and from there
    // the change would go unnoticed.
    goTo(2, 3);
    for (const Case& c : invalid) {
        setWindow(c.left, c.top, c.right, c.bottom);
        expectCursor(2, 3);
        goTo(4, 3);  // still the old window's corner
        expectCursor(4, 3);
        goTo(2, 3);
    }
    expectOutsideUntouched();
}

TEST_F(WindowTest, ValidWindowPutsTheCursorInItsTopLeftCorner) {
    // The smallest window, a single cell in the last corner of the screen. expectCursor cannot be
    // used, since it reckons with the fixture's window.
    setWindow(80, 25, 80, 25);
    EXPECT_EQ(cursorX(), 1);
    EXPECT_EQ(cursorY(), 1);
    EXPECT_EQ(screenCursor.row, 24);
    EXPECT_EQ(screenCursor.column, 79);
    goTo(2, 1);  // outside a one-cell window
    EXPECT_EQ(cursorX(), 1);

    setWindow(1, 1, 80, 25);
    goTo(80, 25);
    EXPECT_EQ(cursorX(), 80);
    EXPECT_EQ(cursorY(), 25);
}

TEST_F(WindowTest, ClearWindowBlanksOnlyTheWindow) {
    consoleWrite("abcdef");
    setTextBackground(2);
    clearWindow();
    EXPECT_EQ(window(), (std::vector<std::string>{"    ", "    ", "    "}));
    // Background 2 with the foreground 14 that SetUp chose: the clear uses the attribute in force
    // now, not the one the window was first cleared in.
    EXPECT_EQ(cellAt(top, left), makeCell(' ', 0x2E));
    EXPECT_EQ(cellAt(bottom, right), makeCell(' ', 0x2E));
    expectCursor(1, 1);
    expectOutsideUntouched();
}

TEST_F(WindowTest, ClearToLineEndStopsAtTheWindowsRightEdge) {
    consoleWrite("abcdefghij");
    // On the "f" of "efgh". Three cells are blanked in 0x4E; the "e" before them keeps its 0x1E,
    // and the cursor stays where it is.
    goTo(2, 2);
    setTextBackground(4);
    clearToLineEnd();
    EXPECT_EQ(window(), (std::vector<std::string>{"abcd", "e   ", "ij  "}));
    EXPECT_EQ(cellAt(top + 1, left), makeCell('e', 0x1E));
    EXPECT_EQ(cellAt(top + 1, left + 1), makeCell(' ', 0x4E));
    EXPECT_EQ(cellAt(top + 1, right), makeCell(' ', 0x4E));
    expectCursor(2, 2);
    expectOutsideUntouched();
}

TEST_F(ConsoleTest, ClearToLineEndOfTheBottomRow) {
    clearWindow();
    consoleWrite(std::string(80, 'x'));
    goTo(1, 25);
    setTextColour(15);
    setTextBackground(0);
    consoleWrite("ab");
    clearToLineEnd();
    EXPECT_EQ(rowText(25), "ab" + std::string(78, ' '));
    EXPECT_EQ(cellAt(25, 80), makeCell(' ', 0x0F));
    // Blanking through the last cell of the screen must not scroll as writing a character there
    // does; the first row would be lost.
    EXPECT_EQ(rowText(1), std::string(80, 'x'));
}

TEST_F(ConsoleTest, BottomRightCornerOfTheScreenScrollsAtOnce) {
    clearWindow();
    consoleWrite("top");
    goTo(80, 25);
    consoleWrite("Z");
    // Z was stored in row 25 and the scroll that followed at once carried it to row 24.
    EXPECT_EQ(cellCharacter(cellAt(24, 80)), 'Z');
    EXPECT_EQ(rowText(25), std::string(80, ' '));
    EXPECT_EQ(rowText(1, 1, 3), "   ");  // "top" scrolled off
    EXPECT_EQ(cursorX(), 1);
    EXPECT_EQ(cursorY(), 25);
    EXPECT_EQ(screenCursor.row, 24);
    EXPECT_EQ(screenCursor.column, 0);
}

// The walk's window inside the search panel: the last lines stay in view.
TEST_F(ConsoleTest, PathsScrollThroughTheSearchWindow) {
    setTextColour(15);
    setTextBackground(1);
    clearWindow();
    consoleWrite("outside");
    // 66 columns by 8 rows. Ten lines, each with its line end, need eleven rows, so the window
    // scrolls three times: L1 to L3 are gone, L4 to L10 fill seven rows, and the cursor waits on
    // the blank eighth.
    setWindow(10, 8, 75, 15);
    for (int i = 1; i <= 10; ++i)
        consolePrint("L%s\r\n", std::to_string(i));
    for (int i = 0; i < 7; ++i) {
        const std::string line = "L" + std::to_string(i + 4);
        EXPECT_EQ(rowText(8 + i, 10, 75), line + std::string(66 - line.size(), ' '));
    }
    EXPECT_EQ(rowText(15, 10, 75), std::string(66, ' '));
    EXPECT_EQ(rowText(1, 1, 7), "outside");
    EXPECT_EQ(cursorX(), 1);
    EXPECT_EQ(cursorY(), 8);
}

// A plain teletype over a copy of the screen, for a new line and then text
// shown as glyphs: each byte one cell, a line feed after the window's last
// column and after the new line, and a line feed on the window's last row
// moves its rows up by one and blanks the last in the current attribute.
struct TeletypeModel {
    std::vector<std::vector<Cell>> cells;
    int left, top, right, bottom, x, y;
    std::uint8_t attribute;

    void lineFeed() {
        if (++y <= bottom - top + 1) return;
        y = bottom - top + 1;
        for (int r = top; r < bottom; ++r)
            for (int c = left; c <= right; ++c)
                cells[r - 1][c - 1] = cells[r][c - 1];
        for (int c = left; c <= right; ++c)
            cells[bottom - 1][c - 1] = makeCell(' ', attribute);
    }
    void newLineThen(std::string_view text) {
        x = 1;
        lineFeed();
        for (const char byte : text) {
            cells[top + y - 2][left + x - 2] = makeCell(static_cast<std::uint8_t>(byte), attribute);
            if (++x > right - left + 1) {
                x = 1;
                lineFeed();
            }
        }
    }
};

// The walk shows each path with one write, path after path; they must leave
// the screen and the cursor as a teletype would, whatever the window, the
// cursor, the colours and the texts' lengths (none, less than a row, rows
// exactly, more rows than the window holds), control bytes shown as cells,
// and whenever the cells are looked at in between.
TEST_F(ConsoleTest, NewLinesOfGlyphsInOneWriteEachAreTheTwoWrites) {
    std::mt19937 random(20270102);
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int round = 0; round < 400; ++round) {
        resetConsole();
        setTextBackground(pick(0, 7));
        clearWindow();
        for (int r = 1; r <= screenRows; ++r)
            consolePrint("%s\r\n", std::string(r % 7 + 3, static_cast<char>('a' + r % 26)));
        const int left = pick(1, 80), right = pick(left, 80);
        const int top = pick(1, 25), bottom = pick(top, 25);
        setWindow(left, top, right, bottom);
        goTo(pick(1, right - left + 1), pick(1, bottom - top + 1));
        setTextColour(pick(0, 15));
        const int width = right - left + 1, height = bottom - top + 1;

        TeletypeModel model{{}, left, top, right, bottom, cursorX(), cursorY(), textAttribute()};
        for (const auto& cells : screenCells())
            model.cells.emplace_back(std::begin(cells), std::end(cells));
        const int writes = pick(0, 2) == 0 ? 1 : pick(2, 3 * height + 3);
        for (int write = 0; write < writes; ++write) {
            const std::size_t length = static_cast<std::size_t>(
                pick(0, 3) == 0 ? width * pick(0, height + 2) : pick(0, width * (height + 2) + 3));
            std::string text;
            for (std::size_t i = 0; i < length; ++i)
                text += static_cast<char>(pick(0, 30) == 0 ? pick(0, 31) : pick(' ', 127));
            if (pick(0, 4) == 0) {
                setTextColour(pick(0, 15));
                model.attribute = textAttribute();
            }
            consoleWriteGlyphsOnNewLine(text);
            model.newLineThen(text);
            // The last write always, and now and then one in between.
            if (write + 1 < writes && pick(0, 5) != 0) continue;
            for (int r = 1; r <= screenRows; ++r)
                for (int c = 1; c <= screenColumns; ++c)
                    ASSERT_EQ(cellAt(r, c), model.cells[r - 1][c - 1])
                        << "round " << round << ", write " << write << ", row " << r << ", column "
                        << c << ", window " << left << ',' << top << '-' << right << ',' << bottom
                        << ", " << length << " bytes";
            ASSERT_EQ(cursorX(), model.x) << "round " << round << ", write " << write;
            ASSERT_EQ(cursorY(), model.y) << "round " << round << ", write " << write;
            EXPECT_EQ(screenCursor.row, top - 1 + model.y - 1);
            EXPECT_EQ(screenCursor.column, left - 1 + model.x - 1);
        }
    }
}

TEST_F(ConsoleTest, Utf8SequencesAreOneCellOtherBytesOneCellEach) {
    struct Case {
        const char* text;
        const char* cells;
    };
    // A sequence that is well formed but has no code gives one 0xFE, whatever its length; a
    // malformed one gives its bytes unchanged. After a cut sequence decoding resumes at the next
    // lead byte: E2 82 C3 A9 gives the cells E2 and 82, then 82 again for the complete pair C3 A9.
    const Case cases[] = {
        {"caf\xC3\xA9.txt", "caf\x82.txt"},
        {"\xC3\xBC\xC3\xB1\xC3\x9F\xC2\xA3", "\x81\xA4\xE1\x9C"},  // ü ñ ß £
        {"\xC2\xA0", "\xFF"},                                      // no-break space
        {"\xE2\x82\xAC", "\xFE"},                                  // € has no code
        {"\xF0\x9F\x98\x80", "\xFE"},                              // an emoji
        {"\xF4\x8F\xBF\xBF", "\xFE"},                              // U+10FFFF
        {"\xC2\x85", "\xFE"},                                      // C1 control
        {"\xE2\x96\x92", "\xB1"},                                  // ▒ itself
        // Not well-formed: each byte is a cell as it is.
        {"\xC3", "\xC3"},
        {"\xC3\x41", "\xC3\x41"},  // \x41 is A
        {"\xA9", "\xA9"},
        {"\xC0\x80", "\xC0\x80"},                  // overlong
        {"\xC1\xBF", "\xC1\xBF"},                  // overlong
        {"\xE0\x80\xAF", "\xE0\x80\xAF"},          // overlong
        {"\xF0\x8F\xBF\xBF", "\xF0\x8F\xBF\xBF"},  // overlong
        {"\xED\xA0\x80", "\xED\xA0\x80"},          // surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // past U+10FFFF
        {"\xF5\x80\x80\x80", "\xF5\x80\x80\x80"},
        {"\xFF\xFE", "\xFF\xFE"},
        {"\xE2\x82\x41", "\xE2\x82\x41"},  // cut short
        {"\xC3\xC3\xA9", "\xC3\x82"},      // a new lead starts afresh
        {"\xE2\x82\xC3\xA9", "\xE2\x82\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        clearWindow();
        consoleWrite(c.text);
        const std::string expected = c.cells;
        // One column more than expected is compared, so a surplus cell shows up as something other
        // than a blank.
        EXPECT_EQ(rowText(1, 1, static_cast<int>(expected.size()) + 1), expected + ' ');
        EXPECT_EQ(cursorX(), static_cast<int>(expected.size()) + 1);
    }
}

TEST_F(ConsoleTest, ControlAfterACutSequenceStillActs) {
    clearWindow();
    // The carriage return is not swallowed by the unfinished sequence: E2 and 82 become two cells,
    // the cursor returns to the left edge, and X replaces the "a".
    consoleWrite("ab\xE2\x82\rX");
    EXPECT_EQ(rowText(1, 1, 5), "Xb\xE2\x82 ");
    EXPECT_EQ(cursorX(), 2);
}

TEST_F(ConsoleTest, SequenceNeverSpansTwoWrites) {
    clearWindow();
    // Each write decodes only its own bytes, so the halves stay two cells where a single write
    // would give one 0x82.
    consoleWrite("\xC3");
    consoleWrite("\xA9");
    EXPECT_EQ(rowText(1, 1, 3), "\xC3\xA9 ");
}

TEST_F(ConsoleTest, PrintReplacesOnlyPercentSWithArguments) {
    struct Case {
        const char* format;
        std::vector<std::string_view> args;
        const char* text;
    };
    // The pieces are joined before decoding, which is why C3 in the format and A9 in the argument
    // make one cell, unlike two separate writes. In "%%s" the first percent sign is plain text and
    // the "%s" after it is replaced. In the last case the format's backspace lets "y" overwrite
    // "x", while the argument's line feed is a cell.
    const Case cases[] = {
        {"%s occurrence(s) of \"%s\" found.",
         {"1,234", "WHILE"},
         "1,234 occurrence(s) of \"WHILE\" found."},
        {"[%s]", {"%s%d%n%%"}, "[%s%d%n%%]"},  // an argument is never a format
        {"a%sb%s", {"X"}, "aXb%s"},            // no argument left: kept as it stands
        {"%d %x 100%", {}, "%d %x 100%"},
        {"%s", {"A", "B"}, "A"},
        {"%%s", {"X"}, "%X"},
        {"caf\xC3%s", {"\xA9"}, "caf\x82"},  // one sequence across format and argument
        // Control bytes of an argument are cells; the format's act.
        {"[%s]", {"a\rb\a\bc\x1b[2J"}, "[a\rb\a\bc\x1b[2J]"},
        {"x\by%s", {"\n"}, "y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        clearWindow();
        consolePrintArgs(c.format, c.args.data(), c.args.size());
        const std::string expected = c.text;
        EXPECT_EQ(rowText(1, 1, static_cast<int>(expected.size()) + 1), expected + ' ');
    }
}

TEST_F(ConsoleTest, PrintTakesAnyStringLikeArguments) {
    clearWindow();
    const std::string name = "OUT.TXT";
    consolePrint("Output written to %s in %s", name, "C:");
    EXPECT_EQ(rowText(1, 1, 27), "Output written to OUT.TXT i");
    // No arguments at all also works, with an empty list. The first text took 18 + 7 + 4 + 2 = 31
    // cells, so this character is the 32nd and the cursor stands at 33.
    consolePrint("!");
    EXPECT_EQ(cursorX(), 33);
}

}  // namespace
}  // namespace mirvo
