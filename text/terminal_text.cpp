/*
 * Runs a whole text through one TerminalText; finish then settles a cut-off sequence or a last
 * carriage return.
 */
#include "text/terminal_text.h"

namespace mirvo {

void appendTerminalText(std::string& out, std::string_view text, TerminalLayout layout) {
    TerminalText shown(layout);
    const auto put = [&out](char c) { out += c; };
    for (const char c : text)
        shown.feed(static_cast<std::uint8_t>(c), put);
    shown.finish(put);
}

}  // namespace mirvo
