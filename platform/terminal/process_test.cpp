#include "platform/terminal/process.h"

#include <gtest/gtest.h>

#include <string>

namespace mirvo {
namespace {

// A name on standard error keeps what prints as itself; every control, and
// every byte of no well-formed UTF-8 sequence, is '?'.
TEST(NameAndReason, ShowsThePrintableNameAndAQuestionMarkForAnythingElse) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"found.txt", "found.txt"},
        {"r\xc3\xa9sum\xc3\xa9.txt", "r\xc3\xa9sum\xc3\xa9.txt"},          // é, two bytes
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},  // €, and four bytes
        {"a\rb\x07"
         "c\x08"
         "d\x1b[2J\x7f",
         "a?b?c?d?[2J?"},  // C0 and DEL
        {"x\xc2\x9b"
         "2Jy\xc2\x85",
         "x?2Jy?"},  // C1, encoded
        {"x\x9b"
         "2J",
         "x?2J"},                                                  // a C1 byte alone
        {"\xc3(\xe2\x82\xff\xed\xa0\x80\xc0\xaf", "?(????????"},  // broken, surrogate, overlong
        {"tail\xe2\x82", "tail??"},                                // cut off at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(nameAndReason(c.name, "No such file or directory"),
                  c.shown + ": No such file or directory");
    }
}

}  // namespace
}  // namespace mirvo
