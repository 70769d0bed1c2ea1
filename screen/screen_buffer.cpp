/*
 * Holds the one shared screen and its cursor, zero at start.
 */
#include "screen/screen_buffer.h"

namespace mirvo {

Cell screenCells[screenRows][screenColumns] = {};
ScreenPosition screenCursor;

}  // namespace mirvo
