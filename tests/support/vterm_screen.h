#pragma once
// A terminal screen for tests: bytes a program wrote to its terminal are fed to
// a real terminal emulator (libvterm), and what a user would see is read back
// cell by cell. Rows and columns count from 0, top-left first.

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace mirvo::test {

// Colour numbers are PC colour numbers (0 black, 1 blue, 4 red, 14 yellow ...),
// translated from the terminal's ANSI palette index; these two mark the rest.
inline constexpr int kDefaultColour = -1;  // the terminal's default (SGR 39 / 49)
inline constexpr int kOtherColour = -2;    // a 256-colour index above 15, or RGB

struct VtermCell {
    std::string text;        // UTF-8 of the cell's character(s); " " when empty
    char32_t codePoint = 0;  // first code point; 0 when the cell was never written
    int foreground = kDefaultColour;
    int background = kDefaultColour;
    bool blink = false;
    bool bold = false;
    bool reverse = false;
};

struct VtermPosition {
    int row = 0;
    int column = 0;
    friend bool operator==(const VtermPosition&, const VtermPosition&) = default;
};

class VtermScreen {
  public:
    VtermScreen(int rows, int columns);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    // Interprets bytes as a UTF-8 xterm-like terminal would.
    void feed(std::string_view bytes);
    // Changes the size as a terminal window resize would; the content reflows
    // as libvterm does it (kept at the top-left, clipped).
    void resize(int rows, int columns);

    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // REQUIRES: 0 <= row < rows(), 0 <= column < columns().
    VtermCell cell(int row, int column) const;
    // The row as UTF-8 text, trailing blanks dropped; the second half of a
    // double-width character adds nothing.
    std::string rowText(int row) const;
    // Every row's rowText followed by '\n'.
    std::string text() const;

    VtermPosition cursor() const;
    bool cursorVisible() const { return cursorVisible_; }
    // The window title last set by an OSC 0 or 2 sequence; empty when none was.
    const std::string& title() const { return title_; }
    // How many times the bell (byte 7) sounded.
    int bells() const { return bells_; }
    // How many lines scrolled off the top of the screen.
    int scrolledLines() const { return scrolledLines_; }

    // Bytes the terminal sends back to the program (answers to queries such as
    // the cursor position report), taken out of the buffer.
    std::string takeReplies();

  private:
    struct Hooks;  // libvterm's callbacks, which fill the fields below

    VTerm* vterm_;
    VTermScreen* screen_;
    int rows_;
    int columns_;
    bool cursorVisible_ = true;
    std::string title_;
    int bells_ = 0;
    int scrolledLines_ = 0;
    std::string replies_;
};

// The PC colour number for an ANSI palette index 0-15: bits 0 and 2 swap.
constexpr int pcColourFromAnsi(int ansi) {
    return (ansi & 0b1010) | ((ansi & 1) << 2) | ((ansi >> 2) & 1);
}

}  // namespace mirvo::test
