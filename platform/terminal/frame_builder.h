#pragma once
// The screen phase's frames, without any system call: given the cells and
// the cursor, the bytes that bring a terminal from what it shows to them.
// Only the cells that differ from what the terminal shows are drawn, a colour
// is sent only when it changes, and the cursor is hidden while drawing. The
// part of the screen beyond a smaller terminal is left out, never wrapped.
// The terminal session decides where the bytes go and when.

#include <string>
#include <string_view>

#include "screen/screen_buffer.h"

namespace mirvo {

class FrameBuilder {
  public:
    FrameBuilder();

    using Cells = Cell[screenRows][screenColumns];

    // The next frame clears the terminal and draws every cell (at the start,
    // after a resize, and after the terminal was written to by others: the
    // cursor left for the shell, colours reset). Until then the builder takes
    // the terminal to show what its last frame drew.
    void invalidate();

    // The frame for the given cells and cursor (0-based; a cursor beyond the
    // terminal is hidden) on a terminal of rows x columns, whose top row
    // shows the screen's row `top` (a terminal shorter than the screen shows
    // a band of its rows): empty when nothing changed. The bytes stay valid
    // until the next call. Allocates nothing: the builder holds room for the
    // largest frame from the start, so a process that ran out of memory can
    // still draw its last one.
    std::string_view build(const Cells& cells, ScreenPosition cursor, int rows, int columns,
                           int top = 0);

  private:
    static constexpr int unknown = -1;

    // What the terminal shows, as far as the builder knows.
    Cells shown_ = {};
    bool fullRepaint_ = true;
    int penAttribute_ = unknown;
    int penRow_ = unknown;
    int penColumn_ = unknown;
    ScreenPosition shownCursor_;
    int shownTop_ = 0;
    bool cursorShown_ = true;
    std::string bytes_;
};

}  // namespace mirvo
