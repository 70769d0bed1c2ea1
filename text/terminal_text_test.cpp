#include "text/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mirvo {
namespace {

std::string shown(std::string_view text, TerminalLayout layout) {
    std::string out;
    appendTerminalText(out, text, layout);
    return out;
}

// What a terminal would act on is '?'; what it prints stays itself. Laid out
// in lines, a tab and the line ends stay too; on one line they are '?'.
TEST(TerminalText, EveryByteATerminalWouldActOnIsAQuestionMark) {
    const struct {
        std::string text;
        std::string inLines;    // TerminalLayout::lines
        std::string onOneLine;  // TerminalLayout::none
    } cases[] = {
        {"plain text", "plain text", "plain text"},
        // Good UTF-8: é, 日本, €, and four bytes; U+00A0, the first character past C1.
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac\xf0\x9f\x98\x80 \xc2\xa0",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac\xf0\x9f\x98\x80 \xc2\xa0",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac\xf0\x9f\x98\x80 \xc2\xa0"},
        // An escape sequence that retitles the window, ended by a bell; one
        // that clears the screen.
        {"n\x1b]2;TITLE\x07.txt", "n?]2;TITLE?.txt", "n?]2;TITLE?.txt"},
        {"\x1b[2J\x1b[31mred", "?[2J?[31mred", "?[2J?[31mred"},
        {"bell\x07", "bell?", "bell?"},
        {"del\x7f", "del?", "del?"},
        // The other C0 controls: NUL, backspace, vertical tab, form feed,
        // shift out, Ctrl-Z, the file separator.
        {std::string("a\0b\x08"
                     "c\x0b\x0c\x0e\x1a\x1c",
                     10),
         "a?b?c?????", "a?b?c?????"},
        // C1 controls, raw (CSI, OSC, ST) and encoded in UTF-8 (CSI, NEL): a
        // raw C1 byte begins no UTF-8 sequence.
        {"x\x9b"
         "2Jy\x9d"
         "0;t\x9c",
         "x?2Jy?0;t?", "x?2Jy?0;t?"},
        {"x\xc2\x9b"
         "2Jy\xc2\x85\xc2\x80",
         "x?2Jy??", "x?2Jy??"},
        // Ill-formed UTF-8: a broken sequence, bytes that begin none, a
        // surrogate, an overlong, one past U+10FFFF, and a sequence cut off
        // at the end.
        {"\xc3(\xff\xfe\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80", "?(???????????", "?(???????????"},
        {"tail\xe2\x82", "tail??", "tail??"},
        // A tab only moves the cursor to the next tab stop.
        {"a\tb", "a\tb", "a?b"},
        // Line ends: a line feed, and a carriage return before one; a
        // carriage return alone would go back over the line.
        {"one\r\ntwo\nthree", "one\r\ntwo\nthree", "one??two?three"},
        {"over\rwrite\r\r\n\r", "over?write?\r\n?", "over?write????"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(shown(c.text, TerminalLayout::lines), c.inLines);
        EXPECT_EQ(shown(c.text, TerminalLayout::none), c.onOneLine);
    }
}

// Fed a byte at a time, the text waits only for what is not yet decided:
// the bytes of a sequence under way, a carriage return.
TEST(TerminalText, WaitsOnlyForASequenceUnderWayOrACarriageReturn) {
    TerminalText text(TerminalLayout::lines);
    std::string out;
    const auto put = [&out](char c) { out += c; };
    const auto feed = [&](std::string_view bytes) {
        for (const char c : bytes)
            text.feed(static_cast<std::uint8_t>(c), put);
        return text.waiting();
    };
    EXPECT_EQ(feed("ab"), 0);
    EXPECT_EQ(feed("\xe6"), 1);
    EXPECT_EQ(feed("\x97"), 2);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(feed("\xa5"), 0);
    EXPECT_EQ(out, "ab\xe6\x97\xa5");
    EXPECT_EQ(feed("\r"), 1);
    EXPECT_EQ(feed("\n"), 0);
    EXPECT_EQ(feed("\xf0\x9f\x98"), 3);
    text.finish(put);
    EXPECT_EQ(text.waiting(), 0);
    EXPECT_EQ(out, "ab\xe6\x97\xa5\r\n???");
}

}  // namespace
}  // namespace mirvo
