#pragma once
// The panel painter: filled rectangles of cells with an optional single-line
// frame and drop shadow, written straight into screenCells. Coordinates are
// 0-based on the whole screen (rows 0-24, columns 0-79). Cells outside the
// screen are never written: a panel or shadow reaching past an edge is clipped.

#include <cstdint>

namespace mirvo {

// The attribute of the last call: the panel's own, or the shadow's after a
// panel with a shadow. Zero at start.
extern std::uint8_t panelAttribute;

void paintPanel(int top, int left, int bottom, int right, int foreground, int background,
                int blink, int bright, int fill, int shadow, int frame, int fillChar);

// The character byte of one cell (0 outside the screen).
std::uint8_t cellChar(int row, int column);

}  // namespace mirvo
