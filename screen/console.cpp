#include "screen/console.h"

#include <algorithm>

#include "screen/cp437.h"
#include "screen/screen_buffer.h"

namespace mirvo {
namespace {

constexpr std::uint8_t startAttribute = 0x07;
constexpr std::uint8_t unknownCharacter = 0xFE;  // ■

constexpr ConsoleOutput noOutput{
    [](std::uint8_t, std::uint8_t) {}, [](std::uint8_t) {}, [] {}, [] {}, [] {},
};
const ConsoleOutput* output = &noOutput;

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

// A UTF-8 sequence that has begun but not yet ended. It never outlives one
// write or print call: what is left at the end is shown byte by byte.
std::uint8_t pending[4];
int pendingCount = 0;
int pendingLength = 0;

void syncCursor() {
    screenCursor.row = window.top - 1 + row - 1;
    screenCursor.column = window.left - 1 + column - 1;
}

void blankRow(int screenRow, int fromColumn, int toColumn) {
    Cell* cells = screenCells[screenRow];
    std::fill(cells + fromColumn - 1, cells + toColumn, makeCell(' ', attribute));
}

void scrollWindowUp() {
    // In the line phase the terminal scrolls by itself.
    if (!screenPhase) return;
    for (int r = window.top; r < window.bottom; ++r) {
        std::copy(screenCells[r] + window.left - 1, screenCells[r] + window.right,
                  screenCells[r - 1] + window.left - 1);
    }
    blankRow(window.bottom - 1, window.left, window.right);
}

void lineFeed() {
    if (++row > window.height()) {
        scrollWindowUp();
        row = window.height();
    }
}

void putCell(std::uint8_t code) {
    if (screenPhase) {
        screenCells[window.top + row - 2][window.left + column - 2] = makeCell(code, attribute);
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

// The bytes of a sequence that turned out not to be well-formed stand for
// themselves. They are all 0x80 or above, so none is a control.
void flushPending() {
    for (int i = 0; i < pendingCount; ++i)
        putCell(pending[i]);
    pendingCount = 0;
}

// The length of the sequence a lead byte starts, or 0 when it starts none.
// C0, C1 and F5-FF would only begin overlong or out-of-range sequences.
int sequenceLength(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte is where overlongs (E0, F0), surrogates (ED) and code
// points past U+10FFFF (F4) are told apart.
bool continues(std::uint8_t byte) {
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (pendingCount == 1) {
        switch (pending[0]) {
            case 0xE0:
                low = 0xA0;
                break;
            case 0xED:
                high = 0x9F;
                break;
            case 0xF0:
                low = 0x90;
                break;
            case 0xF4:
                high = 0x8F;
                break;
        }
    }
    return byte >= low && byte <= high;
}

void putSequence() {
    char32_t codePoint = pending[0] & (0x7F >> pendingLength);
    for (int i = 1; i < pendingLength; ++i)
        codePoint = codePoint << 6 | (pending[i] & 0x3F);
    pendingCount = 0;
    putCell(cp437Code(codePoint).value_or(unknownCharacter));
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
    Cell* cells = &screenCells[window.top + row - 2][window.left + column - 2];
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
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (screenPhase && pendingCount == 0) {
            const std::size_t run = putPlainRun(text.substr(at), glyphsOnly);
            at += run;
            if (at == text.size()) break;
        }
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (pendingCount > 0) {
            if (continues(byte)) {
                pending[pendingCount++] = byte;
                if (pendingCount == pendingLength) putSequence();
                continue;
            }
            flushPending();
        }
        if (byte < 0x80) {
            putByte(byte, glyphsOnly);
        } else if (int length = sequenceLength(byte); length > 0) {
            pending[0] = byte;
            pendingCount = 1;
            pendingLength = length;
        } else {
            putCell(byte);
        }
    }
}

void endWrite() {
    flushPending();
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
    if (left < 1 || left > right || right > screenColumns) return;
    if (top < 1 || top > bottom || bottom > screenRows) return;
    consoleEnterScreenPhase();
    window = {left, top, right, bottom};
    column = 1;
    row = 1;
    syncCursor();
}

void goTo(int x, int y) {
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
    consoleEnterScreenPhase();
    for (int r = window.top; r <= window.bottom; ++r)
        blankRow(r - 1, window.left, window.right);
    column = 1;
    row = 1;
    syncCursor();
}

void clearToLineEnd() {
    blankRow(window.top + row - 2, window.left + column - 1, window.right);
}

void consoleWrite(std::string_view text) {
    feed(text, false);
    endWrite();
}

void consoleWriteGlyphs(std::string_view text) {
    feed(text, true);
    endWrite();
}

void consolePrintArgs(std::string_view format, const std::string_view* args, std::size_t count) {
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
    if (screenPhase) return;
    screenPhase = true;
    output->enterScreenPhase();
    syncCursor();
}

void resetConsole() {
    attribute = startAttribute;
    window = Window{};
    column = 1;
    row = 1;
    screenPhase = false;
    pendingCount = 0;
    for (auto& cells : screenCells)
        std::fill(std::begin(cells), std::end(cells), makeCell(' ', startAttribute));
    syncCursor();
}

void setConsoleOutput(const ConsoleOutput* replacement) {
    output = replacement != nullptr ? replacement : &noOutput;
}

}  // namespace mirvo
