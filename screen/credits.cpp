/*
 * Draws a panel, prints three lines at fixed positions in it, then sends the cursor back to the
 * column and row read at the start.
 */
#include "screen/credits.h"

#include "screen/console.h"
#include "screen/panel.h"

namespace mirvo {

void showCredits() {
    const int column = cursorX();
    const int row = cursorY();
    paintPanel(8, 19, 12, 64, 7, 5, 0, 1, 1, 1, 0, ' ');
    setTextColour(15);
    setTextBackground(5);
    goTo(26, 10);
    consolePrint("Mirvo Brought To You By Pellandor!");
    goTo(26, 11);
    consolePrint("Phone: %s", makerPhone);
    goTo(26, 12);
    consolePrint("CIS:   %s", makerAccount);
    goTo(column, row);
}

}  // namespace mirvo
