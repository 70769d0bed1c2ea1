/*
 * Paints the screen a test expects into a grid of cells. Later calls overwrite earlier ones, so
 * the order of calls is the stacking order of the panels. The fill and text calls set glyph and
 * colours, shadow recolours what is already there, and windowWrite goes on from the cursor and
 * colours that window set. The paint functions combine these into whole panels, and differences
 * holds the finished grid against the emulator's cells.
 */
#include "support/screen_model.h"

#include <sstream>

namespace mirvo::test {

// Corners are not clipped here, so they must lie within rows 0 to 24 and columns 0 to 79.
void ScreenModel::fill(int top, int left, int bottom, int right, std::string_view glyph,
                       int foreground, int background) {
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c)
            cells_[r][c] = {std::string(glyph), foreground, background};
    }
}

void ScreenModel::shadow(int top, int left, int bottom, int right) {
    const auto darken = [this](int r, int c) {
        // A panel at the right or bottom edge loses the part of its shadow that falls outside:
        // with right = 79, column 80 is skipped.
        if (r < kRows && c < kColumns) {
            cells_[r][c].foreground = 8;
            cells_[r][c].background = 0;
        }
    };
    // For the panel 8,19 to 12,64 this darkens column 65 in rows 9 to 13, then row 13 from column
    // 21 to 65. The shared corner is set twice to the same values.
    for (int r = top + 1; r <= bottom + 1; ++r)
        darken(r, right + 1);
    for (int c = left + 2; c <= right + 1; ++c)
        darken(bottom + 1, c);
}

void ScreenModel::text(int row, int column, std::string_view text, int foreground, int background) {
    for (const char ch : text) {
        if (column >= kColumns) break;
        cells_[row][column++] = {std::string(1, ch), foreground, background};
    }
}

void ScreenModel::window(int top, int left, int bottom, int right, int foreground, int background) {
    top_ = top, left_ = left, bottom_ = bottom, right_ = right;
    row_ = top, column_ = left;
    foreground_ = foreground, background_ = background;
}

// The cursor wraps as soon as the last column is filled, not at the next character. In a window
// ten columns wide, ten characters followed by "\r\n" therefore move down two rows and leave a
// blank one between.
void ScreenModel::windowWrite(std::string_view text) {
    for (const char ch : text) {
        if (ch == '\r') {
            column_ = left_;
        } else if (ch == '\n') {
            // The column stays: only "\r" returns it to the left edge.
            ++row_;
        } else {
            cells_[row_][column_] = {std::string(1, ch), foreground_, background_};
            ++column_;
        }
        if (column_ > right_) {
            column_ = left_;
            ++row_;
        }
        // One character moves the cursor down by at most one row, so scrolling by a single line is
        // enough.
        if (row_ > bottom_) {
            for (int r = top_; r < bottom_; ++r) {
                for (int c = left_; c <= right_; ++c)
                    cells_[r][c] = cells_[r + 1][c];
            }
            for (int c = left_; c <= right_; ++c)
                cells_[bottom_][c] = {" ", foreground_, background_};
            row_ = bottom_;
        }
    }
}

void paintCredits(ScreenModel& m) {
    m.fill(8, 19, 12, 64, " ", 15, 5);
    m.shadow(8, 19, 12, 64);
    m.text(9, 25, "Mirvo Brought To You By Pellandor!", 15, 5);
    m.text(10, 25, "Phone: 555-0143", 15, 5);
    m.text(11, 25, "CIS:   70000,143", 15, 5);
}

ScreenModel mainScreen() {
    ScreenModel m;
    // The background goes first, since shadows keep the glyphs they fall on.
    m.fill(0, 0, 24, 79, "\u2592", 15, 1);
    paintCredits(m);
    m.fill(1, 1, 3, 61, " ", 15, 4);
    m.shadow(1, 1, 3, 61);
    m.text(2, 2, kScopePrompt, 15, 4);
    return m;
}

void paintSearchPanel(ScreenModel& m, int right) {
    m.fill(7, 8, 14, right, " ", 15, 1);
    m.shadow(7, 8, 14, right);
}

void paintSummary(ScreenModel& m, const std::string& matches, const std::string& lookFor,
                  const std::string& lines, const std::string& files, const std::string& outcome,
                  const std::string& timeText) {
    paintCredits(m);
    m.fill(19, 1, 22, 69, " ", 0, 3);
    m.shadow(19, 1, 22, 69);
    m.text(19, 2, matches + " occurrence(s) of \"" + lookFor + "\" found.", 0, 3);
    m.text(20, 2, lines + " line(s) in " + files + " file(s) searched.", 0, 3);
    m.text(21, 2, outcome, 0, 3);
    m.text(22, 2, "Total time : " + timeText, 0, 3);
    // Row 24 lies below the summary's shadow, which ends in row 23, so this clears none of it.
    m.fill(24, 0, 24, 79, " ", 15, 0);
}

std::string differences(const VtermScreen& screen, const ScreenModel& model) {
    std::ostringstream out;
    for (int r = 0; r < ScreenModel::kRows; ++r) {
        std::string seen, wanted;
        bool same = true;
        for (int c = 0; c < ScreenModel::kColumns; ++c) {
            const VtermCell cell = screen.cell(r, c);
            const ModelCell& want = model.at(r, c);
            // The second half of a double-width character has empty text and counts as a blank.
            const std::string glyph = cell.text.empty() ? " " : cell.text;
            if (glyph != want.glyph || cell.foreground != want.foreground ||
                cell.background != want.background) {
                // Colours are printed for the first differing cell of a row only; the row pair
                // below shows glyphs alone.
                if (same) {
                    out << "row " << r << " first differs at column " << c << ": shows '" << glyph
                        << "' " << cell.foreground << "/" << cell.background << ", wanted '"
                        << want.glyph << "' " << want.foreground << "/" << want.background << "\n";
                }
                same = false;
            }
            seen += glyph;
            wanted += want.glyph;
        }
        if (!same) out << "  shows  |" << seen << "|\n  wanted |" << wanted << "|\n";
    }
    return out.str();
}

}  // namespace mirvo::test
