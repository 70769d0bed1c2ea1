/*
 * Renders a live screen and a hand-written expectation into the same text format, so one string
 * comparison covers both glyphs and colours. Both sides go through rowNumber and appendTrimmed,
 * which keeps their prefixes and trimming alike.
 */
#include "support/screen_rows.h"

namespace mirvo::test {

namespace {

std::string rowNumber(int row) {
    std::string number = std::to_string(row);
    return (number.size() < 2 ? " " : "") + number + "|";
}

void appendTrimmed(std::string& out, std::string_view prefix, std::string_view line) {
    const std::size_t end = line.find_last_not_of(' ');
    out += prefix;
    // A line of blanks only finds no end and leaves just the prefix.
    out += line.substr(0, end == std::string_view::npos ? 0 : end + 1);
    out += '\n';
}

char keyOf(const VtermCell& cell, std::initializer_list<ColourKey> legend) {
    // Tested before the legend, so an entry for default on default would have no effect.
    if (cell.foreground == kDefaultColour && cell.background == kDefaultColour) return ' ';
    for (const ColourKey& entry : legend) {
        if (entry.foreground == cell.foreground && entry.background == cell.background) {
            return entry.key;
        }
    }
    return '?';
}

}  // namespace

std::string describeRows(const VtermScreen& screen, int top, int count,
                         std::initializer_list<ColourKey> legend) {
    std::string out;
    // Rows below the screen's last one are left out, which gives a shorter text.
    for (int row = top; row < top + count && row < screen.rows(); ++row) {
        std::string keys;
        for (int column = 0; column < screen.columns(); ++column) {
            keys += keyOf(screen.cell(row, column), legend);
        }
        appendTrimmed(out, rowNumber(row), screen.rowText(row));
        appendTrimmed(out, "  |", keys);
    }
    return out;
}

ExpectedRow inKey(std::string_view text, char key) {
    std::size_t cells = 0;
    for (char c : text) {
        // The bytes C3 A9 count once, but a double-width character also gets only one key.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++cells;  // not a UTF-8 tail byte
    }
    return {std::string(text), std::string(cells, key)};
}

std::string expectedRows(int top, const std::vector<ExpectedRow>& rows) {
    std::string out;
    int row = top;
    for (const ExpectedRow& expected : rows) {
        appendTrimmed(out, rowNumber(row++), expected.text);
        appendTrimmed(out, "  |", expected.keys);
    }
    return out;
}

}  // namespace mirvo::test
