#include "screen/console.h"

#include <algorithm>

#include "screen/cp437.h"
#include "screen/screen_buffer.h"
#include "text/utf8.h"

namespace mirvo {
namespace {

constexpr std::uint8_t startAttribute = 0x07;
constexpr std::uint8_t unknownCharacter = 0xFE;  // ■

constexpr ConsoleOutput noOutput{
    [](std::uint8_t, std::uint8_t) {}, [](std::uint8_t) {}, [] {}, [] {}, [] {},
};
const ConsoleOutput* output = &noOutput;

// The cells themselves: the console's own; screenCells() for the rest.
ScreenCells shownCells = {};

// The window in 1-based whole-screen coordinates; the cursor 1-based within it.
struct Window {
    int left = 1;
    int top = 1;
    int right = screenColumns;
    int bottom = screenRows;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

std::uint8_t attribute = startAttribute;
Window window;
int column = 1;
int row = 1;
bool screenPhase = false;

// A UTF-8 sequence that has begun but not yet ended never outlives one write
// or print call: what is left at the end is shown byte by byte.
Utf8Decoder decoder;

// The paths the walk shows come one after another, each scrolling the window
// up by a row or two. The rows they add at the window's bottom are held back
// here, and the window is scrolled by all of them at once before anything
// else looks at or writes the cells (screenCells(), and every call here but
// the next path's): a thousand paths between two frames move the window's
// rows once, not a thousand times. The cursor stands where the rows held
// back leave it.
struct HeldRows {
    // The last rows added, a ring of the window's height: the row added as
    // number `n` is at n % height.
    Cell rows[screenRows][screenColumns];
    std::uint64_t added = 0;  // since the cells were last brought up to date
};
HeldRows held;

// The next row added at the window's bottom, for the caller to fill.
Cell* addHeldRow(int height) {
    return held.rows[held.added++ % static_cast<std::uint64_t>(height)];
}

void syncCursor() {
    screenCursor.row = window.top - 1 + row - 1;
    screenCursor.column = window.left - 1 + column - 1;
}

void blankRow(int screenRow, int fromColumn, int toColumn) {
    Cell* cells = shownCells[screenRow];
    std::fill(cells + fromColumn - 1, cells + toColumn, makeCell(' ', attribute));
}

// Scrolls the window up by `lines` at once (all of it blanked when that is
// its height or more).
void scrollWindowUpBy(int lines) {
    const int height = window.height();
    if (lines >= height) {
        for (int r = window.top; r <= window.bottom; ++r)
            blankRow(r - 1, window.left, window.right);
        return;
    }
    for (int r = window.top; r + lines <= window.bottom; ++r) {
        std::copy(shownCells[r + lines - 1] + window.left - 1,
                  shownCells[r + lines - 1] + window.right, shownCells[r - 1] + window.left - 1);
    }
    for (int r = window.bottom - lines + 1; r <= window.bottom; ++r)
        blankRow(r - 1, window.left, window.right);
}

void settleHeldRows() {
    if (held.added == 0) return;
    const auto height = static_cast<std::uint64_t>(window.height());
    const std::uint64_t shown = std::min(held.added, height);
    scrollWindowUpBy(static_cast<int>(shown));
    const auto width = static_cast<std::size_t>(window.width());
    for (std::uint64_t k = 0; k < shown; ++k) {
        const Cell* from = held.rows[(held.added - shown + k) % height];
        const auto screenRow = static_cast<std::size_t>(window.bottom) - shown + 1 + k;  // 1-based
        std::copy(from, from + width, shownCells[screenRow - 1] + window.left - 1);
    }
    held.added = 0;
}

void scrollWindowUp() {
    // In the line phase the terminal scrolls by itself.
    if (screenPhase) scrollWindowUpBy(1);
}

void lineFeed() {
    if (++row > window.height()) {
        scrollWindowUp();
        row = window.height();
    }
}

void putCell(std::uint8_t code) {
    if (screenPhase) {
        shownCells[window.top + row - 2][window.left + column - 2] = makeCell(code, attribute);
    } else {
        output->lineGlyph(code, attribute);
    }
    if (++column > window.width()) {
        column = 1;
        lineFeed();
    }
}

void putControl(std::uint8_t control) {
    if (!screenPhase) output->lineControl(control);
    switch (control) {
        case 7:
            if (screenPhase) output->bell();
            break;
        case 8:
            if (column > 1) --column;
            break;
        case 10:
            lineFeed();
            break;
        case 13:
            column = 1;
            break;
    }
}

void putByte(std::uint8_t byte, bool glyphsOnly) {
    if (!glyphsOnly && (byte == 7 || byte == 8 || byte == 10 || byte == 13)) {
        putControl(byte);
    } else {
        putCell(byte);
    }
}

// A decoded code point is its code page 437 cell. A byte as it is is one cell
// too, unless it is a control that acts; the bytes of a sequence that turned
// out not to be well-formed are all 0x80 or above, so none is a control.
void putUnit(Utf8Unit unit, bool glyphsOnly) {
    if (unit.decoded) {
        putCell(cp437Code(unit.value).value_or(unknownCharacter));
    } else {
        putByte(static_cast<std::uint8_t>(unit.value), glyphsOnly);
    }
}

// A byte that is one cell as it stands: ASCII, and not a control that acts.
bool plainByte(char c, bool glyphsOnly) {
    const auto byte = static_cast<std::uint8_t>(c);
    return byte < 0x80 && (glyphsOnly || (byte != 7 && byte != 8 && byte != 10 && byte != 13));
}

// In the screen phase a run of plain bytes goes into the cursor's row in one
// step, up to the window's right edge: the walk shows every path this way.
// Returns how many bytes it took.
std::size_t putPlainRun(std::string_view text, bool glyphsOnly) {
    const std::size_t room = static_cast<std::size_t>(window.width() - column + 1);
    const std::size_t limit = std::min(room, text.size());
    std::size_t run = 0;
    while (run < limit && plainByte(text[run], glyphsOnly))
        ++run;
    if (run == 0) return 0;
    Cell* cells = &shownCells[window.top + row - 2][window.left + column - 2];
    for (std::size_t i = 0; i < run; ++i) {
        cells[i] = makeCell(static_cast<std::uint8_t>(text[i]), attribute);
    }
    column += static_cast<int>(run);
    if (column > window.width()) {
        column = 1;
        lineFeed();
    }
    return run;
}

void feed(std::string_view text, bool glyphsOnly) {
    const auto put = [glyphsOnly](Utf8Unit unit) { putUnit(unit, glyphsOnly); };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (screenPhase && decoder.idle()) {
            const std::size_t run = putPlainRun(text.substr(at), glyphsOnly);
            at += run;
            if (at == text.size()) break;
        }
        decoder.feed(static_cast<std::uint8_t>(text[at]), put);
    }
}

// A new line and then `text`, every byte of it plain ASCII, in the screen
// phase: where the two writes one after the other would scroll once for the
// new line and once for each row the text fills, this scrolls once and
// writes only the rows that stay in the window. False (nothing done) where
// the text is not all plain.
bool writeNewLineOfPlainGlyphs(std::string_view text) {
    if (!screenPhase || !decoder.idle()) return false;
    // Most texts are plain: every byte is looked at, with no early way out,
    // which the compiler turns into a few wide steps.
    std::uint8_t bytesOred = 0;
    for (const char c : text)
        bytesOred |= static_cast<std::uint8_t>(c);
    if (bytesOred >= 0x80) return false;
    const auto width = static_cast<std::size_t>(window.width());
    const auto height = static_cast<std::size_t>(window.height());
    if (static_cast<std::size_t>(row) == height) {
        // At the bottom, as while the walk shows path after path: the new
        // line and each row the text fills scroll the window up by one, and
        // the cursor ends on the bottom row again. The rows are held back.
        const std::size_t rows = (text.size() + width - 1) / width;
        for (std::size_t k = 0; k < rows; ++k) {
            Cell* cells = addHeldRow(static_cast<int>(height));
            const std::string_view part = text.substr(k * width, width);
            for (std::size_t i = 0; i < part.size(); ++i)
                cells[i] = makeCell(static_cast<std::uint8_t>(part[i]), attribute);
            std::fill(cells + part.size(), cells + width, makeCell(' ', attribute));
        }
        // A text that fills its last row whole leaves the cursor on a new one.
        if (text.size() % width == 0) {
            Cell* cells = addHeldRow(static_cast<int>(height));
            std::fill(cells, cells + width, makeCell(' ', attribute));
        }
        column = static_cast<int>(text.size() % width) + 1;
        return true;
    }
    settleHeldRows();
    // Rows counted as if the window never scrolled: the new line is row + 1,
    // the text fills text.size() / width rows, each ending in a line feed,
    // and the cursor ends on the row after the last full one.
    const std::size_t first = static_cast<std::size_t>(row) + 1;
    const std::size_t last = first + text.size() / width;
    const std::size_t scrolled = last > height ? last - height : 0;
    if (scrolled > 0) scrollWindowUpBy(static_cast<int>(std::min(scrolled, height)));
    const std::size_t rows = (text.size() + width - 1) / width;
    // Rows scrolled out of the window again are never written.
    for (std::size_t k = scrolled >= first ? scrolled - first + 1 : 0; k < rows; ++k) {
        const std::size_t shownRow = first + k - scrolled;  // 1-based in the window
        Cell* cells = shownCells[window.top + shownRow - 2] + window.left - 1;
        const std::string_view part = text.substr(k * width, width);
        for (std::size_t i = 0; i < part.size(); ++i)
            cells[i] = makeCell(static_cast<std::uint8_t>(part[i]), attribute);
    }
    row = static_cast<int>(last - scrolled);
    column = static_cast<int>(text.size() % width) + 1;
    return true;
}

void endWrite() {
    // Only bytes of 0x80 and above are held: whether controls act is moot.
    decoder.finish([](Utf8Unit unit) { putUnit(unit, true); });
    syncCursor();
    if (screenPhase) output->present();
}

}  // namespace

void setTextColour(int colour) {
    attribute = static_cast<std::uint8_t>((attribute & 0x70) | (colour & 0x0F));
}

void setTextBackground(int colour) {
    attribute = static_cast<std::uint8_t>((attribute & 0x8F) | (colour & 0x07) << 4);
}

std::uint8_t textAttribute() {
    return attribute;
}

void setWindow(int left, int top, int right, int bottom) {
    settleHeldRows();
    if (left < 1 || left > right || right > screenColumns) return;
    if (top < 1 || top > bottom || bottom > screenRows) return;
    consoleEnterScreenPhase();
    window = {left, top, right, bottom};
    column = 1;
    row = 1;
    syncCursor();
}

void goTo(int x, int y) {
    settleHeldRows();
    if (x < 1 || x > window.width() || y < 1 || y > window.height()) return;
    column = x;
    row = y;
    syncCursor();
}

int cursorX() {
    return column;
}
int cursorY() {
    return row;
}

void clearWindow() {
    settleHeldRows();
    consoleEnterScreenPhase();
    for (int r = window.top; r <= window.bottom; ++r)
        blankRow(r - 1, window.left, window.right);
    column = 1;
    row = 1;
    syncCursor();
}

void clearToLineEnd() {
    settleHeldRows();
    blankRow(window.top + row - 2, window.left + column - 1, window.right);
}

void consoleWrite(std::string_view text) {
    settleHeldRows();
    feed(text, false);
    endWrite();
}

void consoleWriteGlyphs(std::string_view text) {
    settleHeldRows();
    feed(text, true);
    endWrite();
}

void consoleWriteGlyphsOnNewLine(std::string_view text) {
    if (writeNewLineOfPlainGlyphs(text)) {
        endWrite();
        return;
    }
    consoleWrite("\r\n");
    consoleWriteGlyphs(text);
}

void consolePrintArgs(std::string_view format, const std::string_view* args, std::size_t count) {
    settleHeldRows();
    std::size_t used = 0;
    std::size_t start = 0;
    for (std::size_t at = format.find("%s"); at != std::string_view::npos && used < count;
         at = format.find("%s", start)) {
        feed(format.substr(start, at - start), false);
        // An argument comes from the user or the file system (a name typed,
        // a name the shell expanded): its control bytes are shown, never
        // obeyed. The format's own line ends and bell still act.
        feed(args[used++], true);
        start = at + 2;
    }
    // A "%s" beyond the last argument stays in the text as it is.
    feed(format.substr(start), false);
    endWrite();
}

void consoleEnterScreenPhase() {
    settleHeldRows();
    if (screenPhase) return;
    screenPhase = true;
    output->enterScreenPhase();
    syncCursor();
}

void resetConsole() {
    held.added = 0;
    attribute = startAttribute;
    window = Window{};
    column = 1;
    row = 1;
    screenPhase = false;
    decoder = Utf8Decoder{};
    for (auto& cells : shownCells)
        std::fill(std::begin(cells), std::end(cells), makeCell(' ', startAttribute));
    syncCursor();
}

ScreenCells& screenCells() {
    settleHeldRows();
    return shownCells;
}

void setConsoleOutput(const ConsoleOutput* replacement) {
    output = replacement != nullptr ? replacement : &noOutput;
}

}  // namespace mirvo
