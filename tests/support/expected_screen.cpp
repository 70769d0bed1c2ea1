/*
 * Builds an expected screen as a grid of cells and reports in text where a shown screen departs
 * from it. Painting calls overwrite cells directly, so their order matters: later panels cover
 * earlier ones, and a shadow recolours whatever glyphs are already there. Console text goes
 * through a window whose position and colours persist between writes. Both differences overloads
 * wrap their source, the emulator or the program's cell array, in a ShownScreen, so one comparison
 * serves both. The paint functions at the end compose the program's panels from these primitives.
 */
#include "support/expected_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "screen/cp437.h"

namespace mirvo::test {
namespace {

// The UTF-8 text cut into its code points, each as its bytes.
std::vector<std::string> codePoints(std::string_view text) {
    std::vector<std::string> points;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx join the point before them, so C3 A9 becomes one entry. With
        // no point before it, such a byte starts an entry of its own.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !points.empty()) {
            points.back() += c;  // a continuation byte
        } else {
            points.emplace_back(1, c);
        }
    }
    return points;
}

char colourDigit(int colour) {
    // Tested before the range check, so the default colour gets its own mark whatever its number.
    if (colour == kDefaultColour) return '.';
    if (colour < 0 || colour > 15) return '?';
    return "0123456789ABCDEF"[colour];
}

struct RowPicture {
    std::string glyphs, foregrounds, backgrounds, attributes;
};

void print(std::ostream& out, std::string_view label, const RowPicture& row) {
    out << "  " << label << " |" << row.glyphs << "|\n"
        << "     fg |" << row.foregrounds << "|\n"
        << "     bg |" << row.backgrounds << "|\n";
    // The attribute line is left out when the row has no attributes, which keeps the usual failure
    // short.
    if (row.attributes.find_first_not_of(' ') != std::string::npos)
        out << "   attr |" << row.attributes << "|\n";
}

char attributeKey(bool blink, bool bold, bool reverse) {
    // One character per cell, so bold hides reverse and reverse hides blink when a cell has
    // several.
    return bold ? 'B' : reverse ? 'R' : blink ? '*' : ' ';
}

}  // namespace

ExpectedRow inKey(std::string_view text, char key) {
    // Counted in code points, not bytes: two shade blocks are six bytes but need two keys.
    return {std::string(text), std::string(codePoints(text).size(), key)};
}

ExpectedScreen::ExpectedScreen(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {
    // Until window() is called, windowWrite uses the whole screen in colour 7 on 0.
    window(0, 0, rows - 1, columns - 1, 7, 0);
}

void ExpectedScreen::fill(int top, int left, int bottom, int right, std::string_view glyph,
                          int foreground, int background) {
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c)
            at(r, c) = {std::string(glyph), foreground, background};
    }
}

// For the panel 8,19 to 12,64 this darkens column 65 on rows 9 to 13 and row 13 from column 21 to
// 65. Whatever lies beneath must be painted first, or it would overwrite the shadow.
void ExpectedScreen::shadow(int top, int left, int bottom, int right) {
    const auto darken = [this](int r, int c) {
        // A panel may touch the right or bottom edge; the part of its shadow beyond the screen is
        // dropped.
        if (r < rows_ && c < columns_) {
            at(r, c).foreground = 8;
            at(r, c).background = 0;
        }
    };
    for (int r = top + 1; r <= bottom + 1; ++r)
        darken(r, right + 1);
    for (int c = left + 2; c <= right + 1; ++c)
        darken(bottom + 1, c);
}

void ExpectedScreen::text(int row, int column, std::string_view text, int foreground,
                          int background) {
    for (const std::string& point : codePoints(text)) {
        if (column >= columns_) break;
        at(row, column++) = {point, foreground, background};
    }
}

void ExpectedScreen::picture(int top, const std::vector<ExpectedRow>& rows,
                             std::initializer_list<ColourKey> legend) {
    int row = top;
    for (const ExpectedRow& expected : rows) {
        const std::vector<std::string> points = codePoints(expected.text);
        // Runs over the full width, not just the text, so cells left from earlier painting are
        // replaced by blanks.
        for (int c = 0; c < columns_; ++c) {
            const auto i = static_cast<std::size_t>(c);
            ExpectedCell cell;
            if (i < points.size()) cell.glyph = points[i];
            const char key = i < expected.keys.size() ? expected.keys[i] : ' ';
            if (key != ' ') {
                bool known = false;
                // The search doesn't stop at a hit: if a key is in the legend twice, the last
                // entry counts.
                for (const ColourKey& entry : legend) {
                    if (entry.key != key) continue;
                    cell.foreground = entry.foreground;
                    cell.background = entry.background;
                    known = true;
                }
                EXPECT_TRUE(known) << "colour key '" << key << "' is not in the legend";
            }
            at(row, c) = cell;
        }
        ++row;
    }
}

void ExpectedScreen::window(int top, int left, int bottom, int right, int foreground,
                            int background) {
    // Sets the area, colours and cursor for later writes but paints nothing; the cells keep what
    // they show.
    top_ = top, left_ = left, bottom_ = bottom, right_ = right;
    row_ = top, column_ = left;
    foreground_ = foreground, background_ = background;
}

void ExpectedScreen::windowWrite(std::string_view text) {
    for (const std::string& point : codePoints(text)) {
        if (point == "\r") {
            column_ = left_;
        } else if (point == "\n") {
            // The column is kept, so text that is to start at the left edge needs "\r" as well.
            ++row_;
        } else {
            at(row_, column_) = {point, foreground_, background_};
            ++column_;
        }
        // Wraps as soon as the last column is filled, not when the next character comes. Text that
        // ends exactly at the right edge leaves the cursor on the next row, and filling the bottom
        // right cell scrolls at once.
        if (column_ > right_) {
            column_ = left_;
            ++row_;
        }
        // A code point moves the cursor down by one row at most, so a single scroll brings it back
        // inside. The top row is lost and the new bottom row takes the window's colours.
        if (row_ > bottom_) {
            for (int r = top_; r < bottom_; ++r) {
                for (int c = left_; c <= right_; ++c)
                    at(r, c) = at(r + 1, c);
            }
            for (int c = left_; c <= right_; ++c)
                at(bottom_, c) = {" ", foreground_, background_};
            row_ = bottom_;
        }
    }
}

ExpectedScreen ExpectedScreen::cropped(int fromRow, int rows, int columns) const {
    // The new screen starts blank with no cursor expectation; the loops stop at the edge of either
    // screen, so rows and columns beyond this one stay blank.
    ExpectedScreen part(rows, columns);
    for (int r = 0; r < rows && fromRow + r < rows_; ++r) {
        for (int c = 0; c < columns && c < columns_; ++c)
            part.at(r, c) = at(fromRow + r, c);
    }
    return part;
}

namespace {

// What a screen shows, from a terminal emulator or from the program's cells.
struct ShownScreen {
    int rows;
    int columns;
    // A function rather than a stored grid, so cells of either source are converted when they are
    // compared.
    std::function<VtermCell(int row, int column)> cell;
    VtermPosition cursor;
    std::optional<bool> cursorVisible;  // none: the screen cannot tell
};

std::string compare(const ShownScreen& screen, const ExpectedScreen& expected, int firstRow,
                    int rowCount) {
    std::ostringstream out;
    const int end = rowCount < 0 ? expected.rows() : firstRow + rowCount;
    // Checked before any cell is read, since the loops index up to `end` and the expected width. A
    // larger screen passes, and what lies beyond the expected area isn't compared.
    if (screen.rows < end || screen.columns < expected.columns()) {
        out << "the screen is " << screen.rows << "x" << screen.columns << ", the expected "
            << "screen " << expected.rows() << "x" << expected.columns() << "\n";
        return out.str();
    }
    int differingRows = 0;
    for (int r = firstRow; r < end; ++r) {
        RowPicture shown, wanted;
        int firstDifference = -1;
        for (int c = 0; c < expected.columns(); ++c) {
            const VtermCell cell = screen.cell(r, c);
            const ExpectedCell& want = expected.at(r, c);
            // An empty cell and a written space look the same, so both count as a blank.
            const std::string glyph = cell.text.empty() ? " " : cell.text;
            // Bold or reverse makes a cell differ whatever the expectation, which has no way to
            // ask for them.
            const bool same = glyph == want.glyph && cell.foreground == want.foreground &&
                              cell.background == want.background && cell.blink == want.blink &&
                              !cell.bold && !cell.reverse;
            if (firstDifference < 0 && !same) firstDifference = c;
            shown.glyphs += glyph;
            shown.foregrounds += colourDigit(cell.foreground);
            shown.backgrounds += colourDigit(cell.background);
            shown.attributes += attributeKey(cell.blink, cell.bold, cell.reverse);
            wanted.glyphs += want.glyph;
            wanted.foregrounds += colourDigit(want.foreground);
            wanted.backgrounds += colourDigit(want.background);
            wanted.attributes += attributeKey(want.blink, false, false);
        }
        // The pictures are built for the whole row before this, so a printed row shows its
        // matching cells too.
        if (firstDifference < 0) continue;
        // A few rows tell what went wrong; a whole screen of them buries it.
        if (++differingRows > 6) continue;
        out << "row " << r << " first differs at column " << firstDifference << "\n";
        print(out, "shows ", shown);
        print(out, "wanted", wanted);
    }
    if (differingRows > 6) out << "and " << differingRows - 6 << " rows more\n";
    if (expected.cursorExpected() && screen.cursor != *expected.cursorExpected()) {
        out << "cursor at " << screen.cursor.row << "," << screen.cursor.column << ", wanted at "
            << expected.cursorExpected()->row << "," << expected.cursorExpected()->column << "\n";
    }
    // A source that can't tell has no value here, which is unequal to either wish: setting
    // cursorVisible on a screen compared with the program's own cells reports "unknown".
    if (expected.cursorVisibleExpected() &&
        screen.cursorVisible != expected.cursorVisibleExpected()) {
        out << "cursor "
            << (!screen.cursorVisible   ? "unknown"
                : *screen.cursorVisible ? "shown"
                                        : "hidden")
            << ", wanted " << (*expected.cursorVisibleExpected() ? "shown" : "hidden") << "\n";
    }
    return out.str();
}

}  // namespace

std::string differences(const VtermScreen& screen, const ExpectedScreen& expected, int firstRow,
                        int rowCount) {
    return compare({screen.rows(), screen.columns(),
                    [&](int row, int column) { return screen.cell(row, column); }, screen.cursor(),
                    screen.cursorVisible()},
                   expected, firstRow, rowCount);
}

std::string differences(const Cell (&cells)[screenRows][screenColumns],
                        const ExpectedScreen& expected, int firstRow, int rowCount) {
    const auto shown = [&](int row, int column) {
        const Cell cell = cells[row][column];
        const int attribute = cellAttribute(cell);
        VtermCell out;
        out.text = cp437Utf8(cellCharacter(cell));
        // The low four bits are the foreground, the next three the background and the top one
        // blink: 0x1F is 15 on 1, and 0x9F the same blinking.
        out.foreground = attribute & 0x0F;
        out.background = attribute >> 4 & 0x07;
        out.blink = (attribute & 0x80) != 0;
        return out;
    };
    return compare({screenRows, screenColumns, shown, {screenCursor.row, screenCursor.column}, {}},
                   expected, firstRow, rowCount);
}

void paintCredits(ExpectedScreen& m) {
    m.fill(8, 19, 12, 64, " ", 15, 5);
    m.shadow(8, 19, 12, 64);
    m.text(9, 25, "Mirvo Brought To You By Pellandor!", 15, 5);
    m.text(10, 25, "Phone: 555-0143", 15, 5);
    m.text(11, 25, "CIS:   70000,143", 15, 5);
}

ExpectedScreen mainScreen() {
    ExpectedScreen m;
    // The shade goes first over the whole screen. The panels then cover it, and their shadows keep
    // its glyph in darker colours.
    m.fill(0, 0, 24, 79, "\u2592", 15, 1);
    paintCredits(m);
    m.fill(1, 1, 3, 61, " ", 15, 4);
    m.shadow(1, 1, 3, 61);
    m.text(2, 2, kScopePrompt, 15, 4);
    return m;
}

void paintSearchPanel(ExpectedScreen& m, int right) {
    m.fill(7, 8, 14, right, " ", 15, 1);
    m.shadow(7, 8, 14, right);
}

void paintSummary(ExpectedScreen& m, const std::string& matches, const std::string& lookFor,
                  const std::string& lines, const std::string& files, const std::string& outcome,
                  const std::string& timeText) {
    // The search panel covers rows 7 to 14 and with them the credits on rows 8 to 12, so they are
    // painted again.
    paintCredits(m);
    m.fill(19, 1, 22, 69, " ", 0, 3);
    m.shadow(19, 1, 22, 69);
    m.text(19, 2, matches + " occurrence(s) of \"" + lookFor + "\" found.", 0, 3);
    m.text(20, 2, lines + " line(s) in " + files + " file(s) searched.", 0, 3);
    m.text(21, 2, outcome, 0, 3);
    m.text(22, 2, "Total time : " + timeText, 0, 3);
    // The summary's shadow ends on row 23, so clearing row 24 doesn't touch it.
    m.fill(24, 0, 24, 79, " ", 15, 0);
}

}  // namespace mirvo::test
