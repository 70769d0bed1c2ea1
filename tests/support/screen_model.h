#pragma once
// A plain model of what the 80x25 screen should show, built by hand in a test
// (rectangles, shadows, text, a console window that wraps and scrolls) and
// compared cell by cell with what a terminal emulator shows.

#include <string>
#include <string_view>

#include "support/vterm_screen.h"

namespace mirvo::test {

struct ModelCell {
    std::string glyph = " ";  // UTF-8
    int foreground = 7;
    int background = 0;
};

class ScreenModel {
  public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    ModelCell& at(int row, int column) { return cells_[row][column]; }
    const ModelCell& at(int row, int column) const { return cells_[row][column]; }

    // Rows and columns 0-based, corners included.
    void fill(int top, int left, int bottom, int right, std::string_view glyph, int foreground,
              int background);
    // The drop shadow of a panel: the column to its right and the row below
    // it (from its third column) turn dark grey on black, glyphs kept.
    void shadow(int top, int left, int bottom, int right);
    // ASCII text from (row, column), no wrapping.
    void text(int row, int column, std::string_view text, int foreground, int background);

    // A console window (0-based corners) with a cursor, for text that wraps
    // at the window's right edge and scrolls the window at its bottom.
    void window(int top, int left, int bottom, int right, int foreground, int background);
    void windowWrite(std::string_view text);  // "\r" and "\n" act, other bytes are cells

  private:
    ModelCell cells_[kRows][kColumns];
    int top_ = 0, left_ = 0, bottom_ = kRows - 1, right_ = kColumns - 1;
    int row_ = 0, column_ = 0;
    int foreground_ = 7, background_ = 0;
};

// The program's own panels, as a user sees them.
inline constexpr const char* kScopePrompt =
    "(C)urrent directory and below  (A)ll directories  (Q)uit? ";
// The magenta credits panel with its three lines and its shadow.
void paintCredits(ScreenModel& m);
// The shaded background, the credits panel and the scope prompt.
ScreenModel mainScreen();
// The blue search panel (right column 74 for the current directory, 76 for
// all directories) and its shadow.
void paintSearchPanel(ScreenModel& m, int right);
// The credits panel again and the cyan summary panel with its four rows
// (grouped counts as given), then the bottom row cleared white on black.
void paintSummary(ScreenModel& m, const std::string& matches, const std::string& lookFor,
                  const std::string& lines, const std::string& files, const std::string& outcome,
                  const std::string& timeText);

// Empty when the terminal shows the model exactly (glyph, foreground and
// background of every cell of the 80x25 screen); else the differing rows,
// both ways.
std::string differences(const VtermScreen& screen, const ScreenModel& model);

}  // namespace mirvo::test
