#pragma once
// The text console: a current attribute, a text window and a cursor over
// screenCells. Columns and rows count from 1 within the window, except for
// setWindow, which takes whole-screen coordinates.
//
// Until the first window clear, window change or panel (the line phase) the
// text goes to the terminal as to a teletype and screenCells stay untouched.
//
// Text is UTF-8 from the system: a well-formed sequence of two to four bytes is
// one cell holding its code page 437 code (0xFE when it has none); every other
// byte is one cell, as it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirvo {

// Bits 0-3 := colour, blink cleared, background kept.
void setTextColour(int colour);
// Bits 4-6 := colour & 7, the rest kept.
void setTextBackground(int colour);
std::uint8_t textAttribute();

// Ignored unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25;
// otherwise the cursor goes to the new window's top-left corner.
void setWindow(int left, int top, int right, int bottom);

// Outside the window: ignored.
void goTo(int x, int y);
int cursorX();
int cursorY();

// The window blanked in the current attribute; cursor to (1, 1).
void clearWindow();
// Blanks in the current attribute from the cursor to the window's right edge.
void clearToLineEnd();

// Writes text at the cursor: 7 bell, 8 backspace, 10 line feed, 13 carriage
// return; every other byte (or UTF-8 sequence) is stored with the current
// attribute. Wraps at the window's right edge and scrolls the window up at its
// bottom.
void consoleWrite(std::string_view text);

// As consoleWrite, but every byte is shown as a character, control bytes
// included: such text can neither ring the bell nor move the cursor by itself.
void consoleWriteGlyphs(std::string_view text);

// As consoleWrite("\r\n") and then consoleWriteGlyphs(text), but in one
// write: the walk shows every path it visits this way.
void consoleWriteGlyphsOnNewLine(std::string_view text);

// consoleWrite of format with each "%s" replaced by the next argument. Only
// "%s" is recognised; the arguments are never read as formats, and they are
// written as consoleWriteGlyphs writes: a name holding a bell, a carriage
// return or an escape shows those bytes as characters.
void consolePrintArgs(std::string_view format, const std::string_view* args, std::size_t count);
template <typename... Args>
void consolePrint(std::string_view format, const Args&... args) {
    const std::array<std::string_view, sizeof...(Args)> list{std::string_view(args)...};
    consolePrintArgs(format, list.data(), list.size());
}

// Leaves the line phase for good: from now on the console writes screenCells
// and keeps screenCursor at its cursor. clearWindow, a valid setWindow and
// paintPanel call it first; later calls do nothing.
void consoleEnterScreenPhase();

// Back to the start-up state: whole-screen window, attribute 0x07, cursor at
// (1, 1), line phase as far as the console is concerned, every cell of
// screenCells a blank in 0x07. For tests.
void resetConsole();

// Where the console's output goes beyond screenCells: the run flow connects
// the terminal here, a test its own recorder. Until one is set (and after
// setConsoleOutput(nullptr)) nothing is shown anywhere: the console keeps
// screenCells and screenCursor only.
struct ConsoleOutput {
    // Line phase: one character cell, and 7, 8, 10 or 13 as a teletype acts.
    void (*lineGlyph)(std::uint8_t code, std::uint8_t attribute);
    void (*lineControl)(std::uint8_t control);
    // Screen phase: the bell.
    void (*bell)();
    // Once, as the console leaves the line phase.
    void (*enterScreenPhase)();
    // After every write in the screen phase: the cells may be shown now. It
    // must be cheap; the walk writes every path it visits.
    void (*present)();
};
void setConsoleOutput(const ConsoleOutput* output);

}  // namespace mirvo
