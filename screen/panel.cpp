#include "screen/panel.h"

#include <algorithm>

#include "screen/console.h"
#include "screen/screen_buffer.h"

namespace mirvo {

std::uint8_t panelAttribute = 0;

namespace {

constexpr std::uint8_t topLeft = 0xDA;      // ┌
constexpr std::uint8_t topRight = 0xBF;     // ┐
constexpr std::uint8_t bottomLeft = 0xC0;   // └
constexpr std::uint8_t bottomRight = 0xD9;  // ┘
constexpr std::uint8_t horizontal = 0xC4;   // ─
constexpr std::uint8_t vertical = 0xB3;     // │

bool onScreen(int row, int column) {
    return row >= 0 && row < screenRows && column >= 0 && column < screenColumns;
}

// Every store goes through here, so a panel that reaches past an edge is
// clipped cell by cell instead of wrapping or writing outside the buffer.
void store(int row, int column, std::uint8_t character) {
    if (onScreen(row, column)) screenCells()[row][column] = makeCell(character, panelAttribute);
}

void fillRectangle(int top, int left, int bottom, int right, std::uint8_t character) {
    const int firstColumn = std::max(left, 0);
    const int lastColumn = std::min(right, screenColumns - 1);
    const Cell cell = makeCell(character, panelAttribute);
    for (int row = std::max(top, 0); row <= std::min(bottom, screenRows - 1); ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            screenCells()[row][column] = cell;
        }
    }
}

// The order of the strokes matters where they overlap: on a one-row panel
// the bottom row's characters are the ones that stay.
void drawFrame(int top, int left, int bottom, int right) {
    store(top, left, topLeft);
    for (int column = left + 1; column < right; ++column)
        store(top, column, horizontal);
    store(top, right, topRight);
    for (int row = top + 1; row < bottom; ++row)
        store(row, right, vertical);
    for (int row = top + 1; row < bottom; ++row)
        store(row, left, vertical);
    store(bottom, left, bottomLeft);
    for (int column = left + 1; column < right; ++column)
        store(bottom, column, horizontal);
    store(bottom, right, bottomRight);
}

void dropShadow(int top, int left, int bottom, int right) {
    // Dark grey on black, keeping the panel's blink bit.
    panelAttribute = static_cast<std::uint8_t>((panelAttribute & 0x80) | 0x08);
    for (int row = top + 1; row <= bottom + 1; ++row)
        store(row, right + 1, cellChar(row, right + 1));
    for (int column = left + 2; column <= right + 1; ++column) {
        store(bottom + 1, column, cellChar(bottom + 1, column));
    }
}

// Edges far off the screen are pulled in to just past it, where they still
// show nothing (the shadow reaches two cells beyond an edge at most); this
// keeps the arithmetic from overflowing and the loops short.
int nearScreen(int value, int size) {
    return std::clamp(value, -3, size + 3);
}

}  // namespace

void paintPanel(int top, int left, int bottom, int right, int foreground, int background, int blink,
                int bright, int fill, int shadow, int frame, int fillChar) {
    consoleEnterScreenPhase();
    top = nearScreen(top, screenRows);
    bottom = nearScreen(bottom, screenRows);
    left = nearScreen(left, screenColumns);
    right = nearScreen(right, screenColumns);
    panelAttribute = static_cast<std::uint8_t>((foreground & 7) | (background & 7) << 4 |
                                               (blink & 1) << 7 | (bright & 1) << 3);
    if (fill != 0) fillRectangle(top, left, bottom, right, static_cast<std::uint8_t>(fillChar));
    if (frame != 0) drawFrame(top, left, bottom, right);
    if (shadow != 0) dropShadow(top, left, bottom, right);
}

std::uint8_t cellChar(int row, int column) {
    return onScreen(row, column) ? cellCharacter(screenCells()[row][column]) : 0;
}

}  // namespace mirvo
