#pragma once
// Keys, one byte at a time, as a DOS program reads them.

#include <cstdint>

namespace mirvo {

// Waits for one key without echo and returns 0-255. A cursor, editing or
// function key comes as two calls: 0, then its PC scan code. End of input (or
// no input at all, or a read error) gives 27, Escape. Repaints the screen
// before waiting.
std::uint8_t readKey();

}  // namespace mirvo
