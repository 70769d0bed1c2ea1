#include "platform/terminal/frame_builder.h"

#include <algorithm>
#include <string_view>

#include "platform/terminal/escape_sequences.h"
#include "screen/cp437.h"

namespace mirvo {

namespace {

// A full frame moves to, colours and draws every cell: at most "\x1b[25;80H",
// "\x1b[0;5;97;47m" and a glyph of three bytes each, with room to spare.
constexpr std::size_t largestFrame = 1 << 16;
static_assert(largestFrame > screenRows * screenColumns * (8 + 13 + 3) + 64);

}  // namespace

FrameBuilder::FrameBuilder() {
    bytes_.reserve(largestFrame);
}

void FrameBuilder::invalidate() {
    fullRepaint_ = true;
    penAttribute_ = unknown;
    penRow_ = unknown;
    cursorShown_ = true;
}

std::string_view FrameBuilder::build(const Cells& cells, ScreenPosition cursor, int rows,
                                     int columns, int top) {
    std::string& out = bytes_;
    out.clear();
    top = std::clamp(top, 0, screenRows - 1);
    // Another band of rows: every terminal row shows another screen row.
    if (top != shownTop_) fullRepaint_ = true;
    shownTop_ = top;
    const bool full = fullRepaint_;
    fullRepaint_ = false;
    bool drawing = false;
    auto beginDrawing = [&] {
        if (drawing) return;
        drawing = true;
        out += "\x1b[?25l";
        cursorShown_ = false;
        if (full) {
            // The terminal's own default colours are no PC colour: clear,
            // then draw every cell.
            out += "\x1b[0m\x1b[2J";
            penAttribute_ = unknown;
            penRow_ = unknown;
        }
    };
    if (full) beginDrawing();

    const int shownRows = std::min(screenRows - top, rows);
    const int shownColumns = std::min(screenColumns, columns);
    for (int row = 0; row < shownRows; ++row) {
        const Cell* wanted = cells[top + row];
        Cell* shown = shown_[row];
        for (int column = 0; column < shownColumns; ++column) {
            const Cell cell = wanted[column];
            if (!full && cell == shown[column]) continue;
            beginDrawing();
            shown[column] = cell;
            if (penRow_ != row || penColumn_ != column) {
                appendMove(out, row, column);
                penRow_ = row;
            }
            const std::uint8_t attribute = cellAttribute(cell);
            if (penAttribute_ != attribute) {
                appendAttribute(out, penAttribute_, attribute);
                penAttribute_ = attribute;
            }
            out += cp437Utf8(cellCharacter(cell));
            // In the last column the terminal holds its cursor there, about
            // to wrap; only a move is safe after it.
            penColumn_ = column + 1 < columns ? column + 1 : unknown;
            if (penColumn_ == unknown) penRow_ = unknown;
        }
    }

    // The cursor as the terminal places it.
    cursor.row -= top;
    const bool cursorFits = cursor.row >= 0 && cursor.row < shownRows && cursor.column >= 0 &&
                            cursor.column < shownColumns;
    const bool cursorMoved = cursor.row != shownCursor_.row || cursor.column != shownCursor_.column;
    if (drawing || cursorMoved || cursorFits != cursorShown_) {
        if (cursorFits) {
            appendMove(out, cursor.row, cursor.column);
            penRow_ = cursor.row;
            penColumn_ = cursor.column;
            if (!cursorShown_) out += "\x1b[?25h";
            cursorShown_ = true;
        } else if (cursorShown_) {
            out += "\x1b[?25l";
            cursorShown_ = false;
        }
        shownCursor_ = cursor;
    }
    return out;
}

}  // namespace mirvo
