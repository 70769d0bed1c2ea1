#pragma once
// What a terminal should show, stated by hand in a test and compared cell by
// cell (glyph, foreground, background) and by cursor with what a terminal
// emulator shows. The one way tests state an expected screen: whole screens
// painted as the program paints them (rectangles, shadows, text, a console
// window that wraps and scrolls), rows drawn as small pictures of text and
// colour keys, or both.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen_buffer.h"
#include "support/vterm_screen.h"

namespace mirvo::test {

struct ExpectedCell {
    std::string glyph = " ";  // UTF-8
    // PC colour numbers; kDefaultColour for the terminal's own colours.
    int foreground = kDefaultColour;
    int background = kDefaultColour;
    bool blink = false;  // never bold, never reversed: the program uses neither
};

// A colour key of a picture row: `key` stands for this pair of colours.
struct ColourKey {
    char key;
    int foreground;  // PC colour number, or kDefaultColour
    int background;
};

// A row of a picture: the text from column 0 and one colour key per cell
// (per code point of the text, and on beyond it for coloured blanks); a
// cell without a key, or with key ' ', is in the terminal's own colours.
struct ExpectedRow {
    std::string text;
    std::string keys;
};

// A row of text whose every character has the same key.
ExpectedRow inKey(std::string_view text, char key);

class ExpectedScreen {
  public:
    // Every cell blank in the terminal's own colours; the cursor unchecked.
    explicit ExpectedScreen(int rows = 25, int columns = 80);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // REQUIRES: 0 <= row < rows(), 0 <= column < columns().
    ExpectedCell& at(int row, int column) { return cells_[index(row, column)]; }
    const ExpectedCell& at(int row, int column) const { return cells_[index(row, column)]; }

    // Rows and columns 0-based, corners included.
    void fill(int top, int left, int bottom, int right, std::string_view glyph, int foreground,
              int background);
    // The drop shadow of a panel: the column to its right and the row below
    // it (from its third column) turn dark grey on black, glyphs kept.
    void shadow(int top, int left, int bottom, int right);
    // UTF-8 text from (row, column), a cell for each code point, cut at the
    // right edge.
    void text(int row, int column, std::string_view text, int foreground, int background);
    // Rows from `top` as a picture: each row wholly replaced by its text and
    // keys. A key missing from the legend fails the test.
    void picture(int top, const std::vector<ExpectedRow>& rows,
                 std::initializer_list<ColourKey> legend);

    // A console window (0-based corners) with a cursor, for text that wraps
    // at the window's right edge and scrolls the window at its bottom.
    void window(int top, int left, int bottom, int right, int foreground, int background);
    // "\r" and "\n" act; every other code point takes a cell.
    void windowWrite(std::string_view text);

    // Where the cursor must stand, and whether it must be shown; neither is
    // checked unless set.
    void cursor(int row, int column) { cursor_ = VtermPosition{row, column}; }
    void cursorVisible(bool visible) { cursorVisible_ = visible; }

    // Rows [fromRow, fromRow + rows) and columns [0, columns) as a screen of
    // that size, for a terminal that shows only part of the screen (or has
    // rows below it: they are blank, in the terminal's own colours); the
    // cursor is left unchecked.
    ExpectedScreen cropped(int fromRow, int rows, int columns) const;

    const std::optional<VtermPosition>& cursorExpected() const { return cursor_; }
    const std::optional<bool>& cursorVisibleExpected() const { return cursorVisible_; }

  private:
    int index(int row, int column) const { return row * columns_ + column; }

    int rows_;
    int columns_;
    std::vector<ExpectedCell> cells_;
    std::optional<VtermPosition> cursor_;
    std::optional<bool> cursorVisible_;
    int top_ = 0, left_ = 0, bottom_ = 0, right_ = 0;
    int row_ = 0, column_ = 0;
    int foreground_ = 7, background_ = 0;
};

// Empty when the terminal shows what is expected: every cell of rows
// [firstRow, firstRow + rowCount) (all the expected rows by default) and
// columns [0, expected.columns()), and the cursor where it is expected.
// Otherwise each differing row, as text and as colours (a hex digit per
// cell for the PC colour, '.' for the terminal's own, '?' for another) and
// attributes ('*' for blink, 'B' bold, 'R' reversed), both ways; the first
// six such rows.
std::string differences(const VtermScreen& screen, const ExpectedScreen& expected, int firstRow = 0,
                        int rowCount = -1);
// The same for the program's own cells (each code as its code page 437
// glyph, the attribute's colours and blink) and its cursor, for the tests of
// what draws them. Whether the cursor is shown is not known there.
std::string differences(const Cell (&cells)[screenRows][screenColumns],
                        const ExpectedScreen& expected, int firstRow = 0, int rowCount = -1);

// The program's own panels, as a user sees them.
inline constexpr const char* kScopePrompt =
    "(C)urrent directory and below  (A)ll directories  (Q)uit? ";
// The magenta credits panel with its three lines and its shadow.
void paintCredits(ExpectedScreen& m);
// The shaded background, the credits panel and the scope prompt.
ExpectedScreen mainScreen();
// The blue search panel (right column 74 for the current directory, 76 for
// all directories) and its shadow.
void paintSearchPanel(ExpectedScreen& m, int right);
// The credits panel again and the cyan summary panel with its four rows
// (grouped counts as given), then the bottom row cleared white on black.
void paintSummary(ExpectedScreen& m, const std::string& matches, const std::string& lookFor,
                  const std::string& lines, const std::string& files, const std::string& outcome,
                  const std::string& timeText);

}  // namespace mirvo::test
