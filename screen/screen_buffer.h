#pragma once
// The text screen the whole program draws into: 25 rows of 80 cells, each with
// its code page 437 character in the low byte and its attribute in the high
// byte (bits 0-2 foreground, 3 bright, 4-6 background, 7 blink). The panel
// painter and the console write it; the terminal presenter mirrors it.

#include <cstdint>

namespace mirvo {

inline constexpr int screenColumns = 80;
inline constexpr int screenRows = 25;

using Cell = std::uint16_t;

inline constexpr Cell makeCell(std::uint8_t character, std::uint8_t attribute) {
    return static_cast<Cell>(attribute << 8 | character);
}
inline constexpr std::uint8_t cellCharacter(Cell cell) {
    return static_cast<std::uint8_t>(cell);
}
inline constexpr std::uint8_t cellAttribute(Cell cell) {
    return static_cast<std::uint8_t>(cell >> 8);
}

using ScreenCells = Cell[screenRows][screenColumns];

// The cells as they stand. The console holds back the rows that the paths it
// shows one after another add at its window's bottom, and scrolls them all in
// at once here, at the first look after them: a thousand paths shown between
// two frames move the window's rows once.
ScreenCells& screenCells();

// Where the visible cursor stands, 0-based on the whole screen.
struct ScreenPosition {
    int row = 0;
    int column = 0;
};
extern ScreenPosition screenCursor;

}  // namespace mirvo
