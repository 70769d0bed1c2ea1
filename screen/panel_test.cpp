#include "screen/panel.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

#include "screen/console.h"
#include "screen/credits.h"
#include "screen/screen_buffer.h"

namespace mirvo {
namespace {

using Screen = std::array<std::array<Cell, screenColumns>, screenRows>;

Screen snapshot() {
    Screen s;
    for (int r = 0; r < screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c)
            s[r][c] = screenCells()[r][c];
    }
    return s;
}

void load(const Screen& s) {
    for (int r = 0; r < screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c)
            screenCells()[r][c] = s[r][c];
    }
}

// Every cell different, so that a kept or moved character shows.
Screen patterned() {
    Screen s;
    for (int r = 0; r < screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c) {
            s[r][c] = makeCell(static_cast<std::uint8_t>('!' + (r * 7 + c) % 90), 0x07);
        }
    }
    return s;
}

// One panel of the program, with its cells as the program's panel table
// gives them: the attribute, and the shadow as a column and a row of cells.
struct Panel {
    const char* name;
    int top, left, bottom, right;
    int foreground, background, bright;
    std::uint8_t fillChar;
    bool shadow;
    std::uint8_t attribute;
    int shadowColumn, shadowRowsFrom, shadowRowsTo;
    int shadowRow, shadowColumnsFrom, shadowColumnsTo;

    void paint() const {
        paintPanel(top, left, bottom, right, foreground, background, 0, bright, 1, shadow ? 1 : 0,
                   0, fillChar);
    }

    // The reference: fill the rectangle, then darken the listed shadow cells.
    void applyTo(Screen& s) const {
        for (int r = top; r <= bottom; ++r) {
            for (int c = left; c <= right; ++c)
                s[r][c] = makeCell(fillChar, attribute);
        }
        if (!shadow) return;
        for (int r = shadowRowsFrom; r <= shadowRowsTo; ++r) {
            s[r][shadowColumn] = makeCell(cellCharacter(s[r][shadowColumn]), 0x08);
        }
        for (int c = shadowColumnsFrom; c <= shadowColumnsTo; ++c) {
            s[shadowRow][c] = makeCell(cellCharacter(s[shadowRow][c]), 0x08);
        }
    }
};

// clang-format off
//                             top  left bottom right fg  bg  bright fill  shadow attr  shadow: column, rows; row, columns
constexpr Panel background   {"background",                0,  0, 24, 79,  7, 1, 1, 0xB1, false, 0x1F,  0,  0, -1,  0,  0, -1};
constexpr Panel scopePrompt  {"scope prompt",              1,  1,  3, 61,  7, 4, 1, ' ',  true,  0x4F, 62,  2,  4,  4,  3, 62};
constexpr Panel searchAll    {"search, all directories",   7,  8, 14, 76,  7, 1, 1, ' ',  true,  0x1F, 77,  8, 15, 15, 10, 77};
constexpr Panel searchCurrent{"search, current directory", 7,  8, 14, 74,  7, 1, 1, ' ',  true,  0x1F, 75,  8, 15, 15, 10, 75};
constexpr Panel summary      {"summary",                  19,  1, 22, 69,  0, 3, 0, ' ',  true,  0x30, 70, 20, 23, 23,  3, 70};
constexpr Panel credits      {"credits",                   8, 19, 12, 64,  7, 5, 1, ' ',  true,  0x5F, 65,  9, 13, 13, 21, 65};
// clang-format on

constexpr Panel programPanels[] = {background,    scopePrompt, searchAll,
                                   searchCurrent, summary,     credits};

// The credits panel's three lines, as showCredits writes them.
void applyCreditsTo(Screen& s) {
    credits.applyTo(s);
    const char* const lines[] = {"Mirvo Brought To You By Pellandor!", "Phone: 555-0143",
                                 "CIS:   70000,143"};
    for (int i = 0; i < 3; ++i) {
        const std::string line = lines[i];
        for (std::size_t c = 0; c < line.size(); ++c) {
            s[9 + i][25 + c] = makeCell(static_cast<std::uint8_t>(line[c]), 0x5F);
        }
    }
}

class PanelTest : public testing::Test {
  protected:
    void SetUp() override { resetConsole(); }
    void TearDown() override { resetConsole(); }
};

TEST_F(PanelTest, EachPanelOfTheProgramAlone) {
    for (const Panel& panel : programPanels) {
        SCOPED_TRACE(panel.name);
        Screen expected = patterned();
        load(expected);
        panel.paint();
        panel.applyTo(expected);
        EXPECT_EQ(snapshot(), expected);
        EXPECT_EQ(panelAttribute, panel.shadow ? 0x08 : panel.attribute);
    }
}

TEST_F(PanelTest, PanelsInTheProgramsOrder) {
    Screen expected = snapshot();
    background.paint();
    showCredits();
    scopePrompt.paint();
    searchAll.paint();
    // The summary screen: its panel, then the credits again above it.
    setWindow(1, 1, 80, 25);
    summary.paint();
    showCredits();

    background.applyTo(expected);
    applyCreditsTo(expected);
    scopePrompt.applyTo(expected);
    searchAll.applyTo(expected);
    summary.applyTo(expected);
    applyCreditsTo(expected);
    EXPECT_EQ(snapshot(), expected);

    // A few cells by hand: shadows over the shaded background keep its
    // characters, dark grey on black.
    EXPECT_EQ(screenCells()[0][0], makeCell(0xB1, 0x1F));
    EXPECT_EQ(screenCells()[2][62], makeCell(0xB1, 0x08));
    EXPECT_EQ(screenCells()[4][2], makeCell(0xB1, 0x1F));
    EXPECT_EQ(screenCells()[4][3], makeCell(0xB1, 0x08));
    EXPECT_EQ(screenCells()[15][77], makeCell(0xB1, 0x08));
    EXPECT_EQ(screenCells()[7][77], makeCell(0xB1, 0x1F));
    EXPECT_EQ(screenCells()[23][70], makeCell(0xB1, 0x08));
    EXPECT_EQ(screenCells()[19][1], makeCell(' ', 0x30));
    EXPECT_EQ(screenCells()[13][40], makeCell(' ', 0x08));  // credits shadow on the search panel
    EXPECT_EQ(screenCells()[24][79], makeCell(0xB1, 0x1F));
}

TEST_F(PanelTest, EveryCallBuildsItsAttributeAfresh) {
    credits.paint();
    EXPECT_EQ(panelAttribute, 0x08);
    summary.paint();
    EXPECT_EQ(screenCells()[19][1], makeCell(' ', 0x30));
    EXPECT_EQ(screenCells()[22][69], makeCell(' ', 0x30));
    paintPanel(0, 0, 0, 0, 2, 6, 0, 0, 1, 0, 0, 'z');
    EXPECT_EQ(panelAttribute, 0x62);
}

TEST_F(PanelTest, ArgumentsAreMaskedToTheirBits) {
    struct Case {
        int foreground, background, blink, bright, fillChar;
        Cell cell;
    };
    constexpr Case cases[] = {
        {15, 0, 0, 0, ' ', makeCell(' ', 0x07)},  // light grey, not white
        {7, 0, 2, 0, ' ', makeCell(' ', 0x07)},   // blink 2 counts as 0
        {7, 0, 1, 0, ' ', makeCell(' ', 0x87)},    {7, 9, 0, 0, ' ', makeCell(' ', 0x17)},
        {7, 1, 0, 3, ' ', makeCell(' ', 0x1F)},    {-1, -1, -1, -1, 0x1B1, makeCell(0xB1, 0xFF)},
        {8, 8, 0, 2, 0x100, makeCell(0x00, 0x00)},
    };
    for (const Case& c : cases) {
        paintPanel(5, 5, 5, 5, c.foreground, c.background, c.blink, c.bright, 1, 0, 0, c.fillChar);
        EXPECT_EQ(screenCells()[5][5], c.cell)
            << c.foreground << ' ' << c.background << ' ' << c.blink << ' ' << c.bright;
        EXPECT_EQ(panelAttribute, cellAttribute(c.cell));
    }
}

TEST_F(PanelTest, ShadowKeepsThePanelsBlink) {
    paintPanel(5, 5, 6, 8, 7, 4, 1, 1, 1, 1, 0, ' ');
    EXPECT_EQ(screenCells()[5][5], makeCell(' ', 0xCF));
    EXPECT_EQ(screenCells()[6][9], makeCell(' ', 0x88));
    EXPECT_EQ(panelAttribute, 0x88);
}

// A 5-by-4 panel at rows 2-5, columns 3-7, on the patterned screen.
TEST_F(PanelTest, FrameWithoutFillKeepsTheInside) {
    const Screen before = patterned();
    load(before);
    paintPanel(2, 3, 5, 7, 7, 1, 0, 1, 0, 1, 1, 'x');
    const char* const frame[] = {
        "\xDA\xC4\xC4\xC4\xBF",
        "\xB3...\xB3",
        "\xB3...\xB3",
        "\xC0\xC4\xC4\xC4\xD9",
    };
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c) {
            const Cell cell = screenCells()[2 + r][3 + c];
            if (frame[r][c] == '.') {
                EXPECT_EQ(cell, before[2 + r][3 + c]) << r << ',' << c;
            } else {
                EXPECT_EQ(cell, makeCell(static_cast<std::uint8_t>(frame[r][c]), 0x1F))
                    << r << ',' << c;
            }
        }
    }
    // The shadow: column 8, rows 3-6, and row 6, columns 5-8.
    for (int r = 0; r < screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c) {
            const bool inPanel = r >= 2 && r <= 5 && c >= 3 && c <= 7;
            const bool inShadow = (c == 8 && r >= 3 && r <= 6) || (r == 6 && c >= 5 && c <= 8);
            if (inShadow) {
                EXPECT_EQ(screenCells()[r][c], makeCell(cellCharacter(before[r][c]), 0x08));
            } else if (!inPanel) {
                EXPECT_EQ(screenCells()[r][c], before[r][c]) << r << ',' << c;
            }
        }
    }
}

TEST_F(PanelTest, FramesOfOneRowOneColumnAndOneCell) {
    struct Case {
        int top, left, bottom, right;
        std::vector<std::string> cells;  // rows top..bottom, columns left..right
    };
    const Case cases[] = {
        {3, 10, 3, 14, {"\xC0\xC4\xC4\xC4\xD9"}},
        {3, 10, 6, 10, {"\xBF", "\xB3", "\xB3", "\xD9"}},
        {3, 10, 3, 10, {"\xD9"}},
        {3, 10, 4, 11, {"\xDA\xBF", "\xC0\xD9"}},
    };
    for (const Case& c : cases) {
        resetConsole();
        paintPanel(c.top, c.left, c.bottom, c.right, 7, 0, 0, 0, 1, 0, 1, '.');
        for (std::size_t r = 0; r < c.cells.size(); ++r) {
            for (std::size_t col = 0; col < c.cells[r].size(); ++col) {
                EXPECT_EQ(cellChar(c.top + static_cast<int>(r), c.left + static_cast<int>(col)),
                          static_cast<std::uint8_t>(c.cells[r][col]))
                    << c.top << ',' << c.left << ',' << c.bottom << ',' << c.right;
            }
        }
    }
}

TEST_F(PanelTest, InvertedRectangleIsNotFilled) {
    const Screen before = snapshot();
    paintPanel(5, 5, 4, 9, 7, 1, 0, 1, 1, 0, 0, 'x');
    paintPanel(5, 9, 8, 5, 7, 1, 0, 1, 1, 0, 0, 'x');
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PanelTest, CellCharIsTheCharacterByteOnly) {
    background.paint();
    EXPECT_EQ(cellChar(0, 0), 0xB1);
    EXPECT_EQ(cellChar(24, 79), 0xB1);
    screenCells()[3][4] = makeCell(0xFE, 0x8F);
    EXPECT_EQ(cellChar(3, 4), 0xFE);
    for (auto [r, c] : {std::pair{-1, 0}, {0, -1}, {25, 0}, {0, 80}, {INT_MIN, INT_MAX}}) {
        EXPECT_EQ(cellChar(r, c), 0) << r << ',' << c;
    }
}

// Nothing the program asks for reaches past an edge, but a panel that does
// is clipped cell by cell: it neither wraps onto the next row nor writes
// outside the screen.
TEST_F(PanelTest, PanelsPastTheEdgesAreClipped) {
    struct Case {
        int top, left, bottom, right;
        // What the screen shows from (row, column) on; every other cell stays
        // blank. Attributes: P the panel's 0x4F, s shadow 0x08, . untouched.
        int row, column;
        std::vector<std::string> characters;
        std::vector<std::string> attributes;
    };
    const Case cases[] = {
        // clang-format off
        // Off the top-left corner: the right and bottom frame edges and the shadow.
        {-5, -5, 2, 2, 0, 0,
         {"xx\xB3 ", "xx\xB3 ", "\xC4\xC4\xD9 ", "    "},
         {"PPPs",     "PPPs",     "PPPs",           "ssss"}},
        // Off the bottom-right corner: the top and left frame edges only.
        {22, 76, 30, 90, 22, 76,
         {"\xDA\xC4\xC4\xC4", "\xB3xxx", "\xB3xxx"},
         {"PPPP",             "PPPP",    "PPPP"}},
        // clang-format on
        // At the right and bottom edges the shadow has nowhere to go; it never
        // wraps onto the next row.
        {23, 78, 24, 79, 23, 78, {"\xDA\xBF", "\xC0\xD9"}, {"PP", "PP"}},
        {0, 77, 1, 79, 0, 77, {"\xDA\xC4\xBF", "\xC0\xC4\xD9", "   "}, {"PPP", "PPP", "..s"}},
        // Entirely off the screen.
        {-10, 5, -3, 20, 0, 0, {}, {}},
        {3, 81, 6, 90, 0, 0, {}, {}},
        {30, 5, 40, 20, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.top << ',' << c.left << ',' << c.bottom << ',' << c.right);
        resetConsole();
        paintPanel(c.top, c.left, c.bottom, c.right, 7, 4, 0, 1, 1, 1, 1, 'x');
        Screen expected;
        for (auto& row : expected)
            row.fill(makeCell(' ', 0x07));
        for (std::size_t r = 0; r < c.characters.size(); ++r) {
            for (std::size_t col = 0; col < c.characters[r].size(); ++col) {
                const char a = c.attributes[r][col];
                const std::uint8_t attribute = a == 'P' ? 0x4F : a == 's' ? 0x08 : 0x07;
                expected[c.row + r][c.column + col] =
                    makeCell(static_cast<std::uint8_t>(c.characters[r][col]), attribute);
            }
        }
        EXPECT_EQ(snapshot(), expected);
    }
}

TEST_F(PanelTest, HugeCoordinatesCoverTheScreen) {
    paintPanel(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 7, 1, 0, 1, 1, 1, 1, 0xB1);
    for (int r = 0; r < screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c) {
            ASSERT_EQ(screenCells()[r][c], makeCell(0xB1, 0x1F)) << r << ',' << c;
        }
    }
    paintPanel(INT_MAX, INT_MAX, INT_MIN, INT_MIN, 7, 4, 0, 1, 1, 1, 1, 'x');
    EXPECT_EQ(screenCells()[0][0], makeCell(0xB1, 0x1F));
    EXPECT_EQ(screenCells()[24][79], makeCell(0xB1, 0x1F));
}

TEST_F(PanelTest, APanelEndsTheConsolesLinePhase) {
    paintPanel(10, 10, 10, 10, 7, 1, 0, 1, 1, 0, 0, ' ');
    consoleWrite("x");
    EXPECT_EQ(screenCells()[0][0], makeCell('x', 0x07));
    EXPECT_EQ(screenCursor.column, 1);
}

}  // namespace
}  // namespace mirvo
