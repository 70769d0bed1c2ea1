#pragma once
// Text from outside the program (a name, an argument, a file's line) as a
// terminal is sent it: every byte the terminal would act on rather than show
// becomes '?', so that no escape sequence, bell or other control in it
// reaches the terminal. Kept: printable ASCII and every well-formed UTF-8
// sequence (text/utf8.h) of a character from U+00A0 up, so é and 日本 show as
// themselves. Shown as '?': the C0 controls, DEL, the C1 controls U+0080 to
// U+009F (one '?' for the two bytes that encode one: an 8-bit escape
// sequence's start to some terminals) and each byte of no well-formed
// sequence, a C1 byte alone among them.
//
// Text laid out in lines (the report's records) keeps its layout too: a tab,
// a line feed, and a carriage return that a line feed follows. A carriage
// return alone, which would send the cursor back over what the line shows,
// is '?'.

#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace mirvo {

enum class TerminalLayout {
    none,   // one line: every control is '?' (a name in a message)
    lines,  // tabs and line ends kept (the report on a terminal)
};

// Decides a byte at a time, holding only what is not yet decided.
class TerminalText {
  public:
    explicit TerminalText(TerminalLayout layout) : lines_(layout == TerminalLayout::lines) {}

    // Hands `put` each char shown for the bytes decided so far, in order:
    // the bytes of a UTF-8 sequence wait for its end, a carriage return for
    // the byte after it. Never more chars than bytes fed: the text may be
    // rewritten in place.
    template <typename Put>
    void feed(std::uint8_t byte, Put&& put) {
        if (carriageReturn_) {
            carriageReturn_ = false;
            put(byte == '\n' ? '\r' : '?');
        }
        decoder_.feed(byte, [&](Utf8Unit unit) { show(unit, put); });
    }

    // The end of the text: whatever waits is '?'.
    template <typename Put>
    void finish(Put&& put) {
        if (carriageReturn_) {
            carriageReturn_ = false;
            put('?');
        }
        decoder_.finish([&](Utf8Unit unit) { show(unit, put); });
    }

    // How many of the bytes fed wait to be decided: the last ones (at most 3).
    int waiting() const { return decoder_.held() + (carriageReturn_ ? 1 : 0); }

  private:
    template <typename Put>
    void show(Utf8Unit unit, Put& put) {
        if (unit.decoded) {
            if (unit.value <= 0x9F) {
                put('?');
            } else {
                for (const std::uint8_t b : decoder_.sequence())
                    put(static_cast<char>(b));
            }
            return;
        }
        const auto byte = static_cast<char>(unit.value);
        if (unit.value >= 0x20 && unit.value < 0x7F) {
            put(byte);
        } else if (lines_ && (byte == '\t' || byte == '\n')) {
            put(byte);
        } else if (lines_ && byte == '\r') {
            carriageReturn_ = true;
        } else {
            put('?');
        }
    }

    Utf8Decoder decoder_;
    bool lines_;
    bool carriageReturn_ = false;
};

// `text` as a terminal is sent it, appended to `out`.
void appendTerminalText(std::string& out, std::string_view text, TerminalLayout layout);

}  // namespace mirvo
