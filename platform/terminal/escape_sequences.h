#pragma once
// The few escape sequences the terminal part sends, appended to anything with
// append(std::string_view): a std::string, a TerminalOutput. No system calls.

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace mirvo {

// PC colour order (black, blue, green, cyan, red ...) to ANSI order (black,
// red, green, yellow, blue ...): bits 0 and 2 swap.
constexpr int ansiColour(int pc) {
    return (pc & 2) | (pc & 1) << 2 | (pc >> 2 & 1);
}

template <typename Out>
void appendNumber(Out& out, int n) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && length < 11);
    std::reverse(digits, digits + length);
    out.append(std::string_view(digits, static_cast<std::size_t>(length)));
}

// SGR for the change from attribute `from` (-1: whatever the terminal has) to
// `to`, PC colours as ANSI ones; only the parts that change.
template <typename Out>
void appendAttribute(Out& out, int from, std::uint8_t to) {
    const bool all = from < 0;
    const int foreground = to & 0x0F;
    const int background = to >> 4 & 0x07;
    const bool blink = (to & 0x80) != 0;
    bool first = true;
    auto parameter = [&](int n) {
        if (!first) out.append(std::string_view(";"));
        first = false;
        appendNumber(out, n);
    };
    out.append(std::string_view("\x1b["));
    // From an unknown state: reset first, so no bold or reverse lingers.
    if (all) parameter(0);
    if (all ? blink : ((from ^ to) & 0x80) != 0) parameter(blink ? 5 : 25);
    if (all || ((from ^ to) & 0x0F) != 0) {
        // Bright colours as SGR 90-97, not as bold, which some terminals
        // draw as a heavier font instead.
        parameter(foreground < 8 ? 30 + ansiColour(foreground) : 90 + ansiColour(foreground - 8));
    }
    if (all || ((from ^ to) & 0x70) != 0) parameter(40 + ansiColour(background));
    out.append(std::string_view("m"));
}

// Cursor to a 0-based row and column.
template <typename Out>
void appendMove(Out& out, int row, int column) {
    out.append(std::string_view("\x1b["));
    appendNumber(out, row + 1);
    out.append(std::string_view(";"));
    appendNumber(out, column + 1);
    out.append(std::string_view("H"));
}

}  // namespace mirvo
