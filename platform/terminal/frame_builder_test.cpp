/*
 * Drives one frame builder through a sequence of screen changes and compares the exact bytes of
 * each frame. The builder remembers cells, colours and cursor from frame to frame, so the steps
 * depend on their order: moving or dropping one changes what later ones must expect.
 */
#include "platform/terminal/frame_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

namespace mirvo {
namespace {

// What one frame must send, on a terminal that starts 2 rows by 3 columns
// tall: the rest of the 80x25 screen is beyond it. Each step changes the
// screen, then builds a frame on the same builder, so each expects only what
// the terminal does not show yet.
struct Screen {
    // Has no initial value; the test fills every cell before the first frame is built.
    FrameBuilder::Cells cells;
    ScreenPosition cursor;
    int rows = 2;
    int columns = 3;
    FrameBuilder frame;
};

struct Step {
    const char* what;
    std::function<void(Screen&)> change;
    std::string_view bytes;
};

TEST(FrameBuilderTest, SendsOnlyWhatTheTerminalDoesNotShowYet) {
    Screen screen;
    std::fill(&screen.cells[0][0], &screen.cells[0][0] + screenRows * screenColumns,
              makeCell(' ', 0x07));
    const Step steps[] = {
        {"the first frame clears and draws every cell the terminal holds, cursor hidden meanwhile",
         [](Screen&) {},
         "\x1b[?25l\x1b[0m\x1b[2J"
         "\x1b[1;1H\x1b[0;37;40m   \x1b[2;1H   "
         "\x1b[1;1H\x1b[?25h"},
        {"nothing changed: nothing sent", [](Screen&) {}, ""},
        {"one cell: a move to it, its glyph, the cursor back",
         [](Screen& s) { s.cells[0][1] = makeCell('x', 0x07); },
         "\x1b[?25l\x1b[1;2Hx\x1b[1;1H\x1b[?25h"},
        {"a run of cells: one move, a colour only where it changes",
         [](Screen& s) {
             // 0x1E is PC colour 14 on 1: 14 becomes 90 + 3 = 93 and 1 becomes 40 + 4 = 44. The b
             // shares it and needs no colour; c returns to 37;40.
             s.cells[1][0] = makeCell('a', 0x1E);
             s.cells[1][1] = makeCell('b', 0x1E);
             s.cells[1][2] = makeCell('c', 0x07);
         },
         "\x1b[?25l\x1b[2;1H\x1b[93;44mab\x1b[37;40mc\x1b[1;1H\x1b[?25h"},
        {"code page 437 as UTF-8; blink alone changes only blink",
         [](Screen& s) { s.cells[0][2] = makeCell(0xB3, 0x87); },
         "\x1b[?25l\x1b[1;3H\x1b[5m\xE2\x94\x82\x1b[1;1H\x1b[?25h"},
        {"the cursor moved alone: a move, no hiding",
         [](Screen& s) {
             // Positions are 0-based here and 1-based in the sequence, hence 2;3.
             s.cursor = {1, 2};
         },
         "\x1b[2;3H"},
        {"cells beyond the terminal's rows and columns are left out",
         [](Screen& s) {
             s.cells[2][0] = makeCell('q', 0x07);
             s.cells[0][3] = makeCell('q', 0x07);
             s.cells[24][79] = makeCell('q', 0x07);
         },
         ""},
        {"a cursor beyond the terminal is hidden",
         [](Screen& s) {
             // With three columns the last is 2, so column 3 is the first one outside.
             s.cursor = {0, 3};
         },
         "\x1b[?25l"},
        {"back on the terminal, it is moved and shown",
         [](Screen& s) {
             s.cursor = {0, 0};
         },
         "\x1b[1;1H\x1b[?25h"},
        {"after an invalidation (here with a 2x2 terminal) all is drawn again, from a cleared "
         "terminal and unknown colours",
         [](Screen& s) {
             // The builder does not compare terminal sizes between calls, so a new width needs the
             // invalidation to force a full redraw.
             s.columns = 2;
             s.frame.invalidate();
         },
         "\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;37;40m x\x1b[2;1H\x1b[93;44mab"
         "\x1b[1;1H\x1b[?25h"},
        {"the cell after one in the last column is reached by a move, never by wrapping",
         [](Screen& s) {
             // This is now the last column, after which the builder treats the pen position as
             // unknown. So z gets its own move although it is the next cell drawn, but no colour,
             // since y has just set 37;40.
             s.cells[0][1] = makeCell('y', 0x07);
             s.cells[1][0] = makeCell('z', 0x07);
         },
         "\x1b[?25l\x1b[1;2H\x1b[37;40my\x1b[2;1Hz\x1b[1;1H\x1b[?25h"},
    };
    for (const Step& step : steps) {
        step.change(screen);
        // The returned view is valid only until the next build, so it is compared at once. A
        // mismatch does not stop the loop, and later steps still run on the same builder.
        EXPECT_EQ(screen.frame.build(screen.cells, screen.cursor, screen.rows, screen.columns),
                  step.bytes)
            << step.what;
    }
}

}  // namespace
}  // namespace mirvo
