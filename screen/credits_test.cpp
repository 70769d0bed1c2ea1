/*
 * Runs showCredits on the real console and checks the cells, cursor and colours it leaves behind.
 * The console's state is shared by all tests, so the fixture resets it before and after each one.
 * Cell indices here count from 0, while goTo and the cursor functions count from 1.
 */
#include "screen/credits.h"

#include <gtest/gtest.h>

#include "screen/console.h"
#include "screen/panel.h"
#include "screen/screen_buffer.h"
#include "support/expected_screen.h"

namespace mirvo {
namespace {

class CreditsTest : public testing::Test {
  protected:
    void SetUp() override { resetConsole(); }
    void TearDown() override { resetConsole(); }
};

// The panel as every test of the whole program expects to see it, drawn on
// the console's first screen: blank, light grey on black.
TEST_F(CreditsTest, PanelLinesAndShadowCellForCell) {
    showCredits();
    test::ExpectedScreen want;
    want.fill(0, 0, 24, 79, " ", 7, 0);
    test::paintCredits(want);
    EXPECT_EQ(test::differences(screenCells(), want), "");
    // The first line starts at column 25 and has 34 characters, so its last is at 25 + 33 = 58.
    EXPECT_EQ(cellChar(9, 58), '!');  // column 59, counted from 1
    // The shadow's corner, one row below and one column right of the panel's last cell (12, 64).
    EXPECT_EQ(cellChar(13, 65), ' ');
}

TEST_F(CreditsTest, CursorGoesBackWhereItWas) {
    struct Case {
        int x, y;
    };
    // The last position lies inside the panel, on its first text line.
    constexpr Case cases[] = {{1, 1}, {61, 3}, {80, 25}, {30, 10}};
    for (const Case& c : cases) {
        goTo(c.x, c.y);
        showCredits();
        EXPECT_EQ(cursorX(), c.x);
        EXPECT_EQ(cursorY(), c.y);
        EXPECT_EQ(screenCursor.column, c.x - 1);
        EXPECT_EQ(screenCursor.row, c.y - 1);
    }
}

TEST_F(CreditsTest, LeavesWhiteOnMagentaForTheNextText) {
    setTextColour(14);
    setTextBackground(1);
    showCredits();
    EXPECT_EQ(textAttribute(), 0x5F);
    // The shadow is painted last, so panelAttribute differs from the console's text attribute.
    EXPECT_EQ(panelAttribute, 0x08);
    consoleWrite("next");
    EXPECT_EQ(screenCells()[0][0], makeCell('n', 0x5F));
}

TEST_F(CreditsTest, TwiceLooksLikeOnce) {
    paintPanel(0, 0, 24, 79, 7, 1, 0, 1, 1, 0, 0, 0xB1);
    showCredits();
    Cell once[screenRows][screenColumns];
    std::copy(&screenCells()[0][0], &screenCells()[0][0] + screenRows * screenColumns, &once[0][0]);
    showCredits();
    // The shadow rewrites only attributes, keeping each character, so a second pass changes
    // nothing.
    EXPECT_TRUE(std::equal(&screenCells()[0][0], &screenCells()[0][0] + screenRows * screenColumns,
                           &once[0][0]));
    // Its shadow keeps the shading of the background.
    EXPECT_EQ(screenCells()[13][30], makeCell(0xB1, 0x08));
}

TEST_F(CreditsTest, OnABlackScreenTheShadowIsInvisible) {
    setTextColour(15);
    setTextBackground(0);
    clearWindow();
    showCredits();
    EXPECT_EQ(screenCells()[13][30], makeCell(' ', 0x08));
    EXPECT_EQ(screenCells()[9][25], makeCell('M', 0x5F));
}

}  // namespace
}  // namespace mirvo
