#pragma once
// Whole-region comparisons of a terminal screen: rows of text, each followed
// by a row of colour keys, so that a test states what a user sees as a small
// picture and a failure prints both pictures side by side.
//
// Format of one screen row (row number r, two digits):
//   "rr|" + the row's text, trailing blanks dropped, + "\n"
//   "  |" + one key per cell, trailing blanks dropped, + "\n"
// A key is the legend letter of the cell's foreground and background; ' ' for
// a cell in the terminal's default colours; '?' for colours not in the legend.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_screen.h"

namespace mirvo::test {

struct ColourKey {
    char key;
    int foreground;  // PC colour number, or kDefaultColour
    int background;
};

// Rows [top, top + count) of the screen in the format above.
std::string describeRows(const VtermScreen& screen, int top, int count,
                         std::initializer_list<ColourKey> legend);

struct ExpectedRow {
    std::string text;
    std::string keys;
};

// A row of text whose every character has the same key.
ExpectedRow inKey(std::string_view text, char key);

// The same format for rows written by hand, numbered from top.
std::string expectedRows(int top, const std::vector<ExpectedRow>& rows);

}  // namespace mirvo::test
