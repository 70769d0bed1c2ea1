// What a user sees when the program starts: the usage screen, the refusals of
// a report name, and the hand-over to the scope prompt. The program runs in a
// pseudo-terminal (or with no terminal at all) and the screen is read back
// through a terminal emulator.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/expected_screen.h"
#include "support/pty_session.h"
#include "support/temp_tree.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;

// An empty directory for one run, and what the run left in it.
class TempDir {
  public:
    std::string path() const { return tree_.root().string(); }
    std::string operator/(std::string_view name) const { return (tree_.root() / name).string(); }

    void write(std::string_view name, std::string_view content) { tree_.file(name, content); }
    std::optional<std::string> read(std::string_view name) const {
        std::ifstream in(*this / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every path below the directory, relative to it; directories end in '/'.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(tree_.root())) {
            std::string name = fs::relative(entry.path(), tree_.root()).string();
            names.insert(entry.is_directory() ? name + "/" : name);
        }
        return names;
    }

  private:
    TempTree tree_;
};

const std::string kCis = "CIS:" + std::string(34, ' ') + "70000,143";

// The usage screen's bytes, as the program writes them.
const std::string kUsage =
    "\r\nMirvo Version 3.0\r\n"
    "Brought to you by Pellandor!     555-0143\r\n" +
    kCis +
    "\r\n"
    "\nUsage: mirvo <lookFor> <fileSpec> <writeToFile>\r\n"
    "\r\nExamples:\r\n\r\n"
    "mirvo while '*.c' yourfile.txt\r\n"
    "mirvo \"amount > 100\" '*.prg' yourfile.txt\r\n\r\n"
    " ";

// Keys of the start-up screens: all on black, the start-up background.
constexpr ColourKey kYellow{'Y', 14, 0};
constexpr ColourKey kWhite{'W', 15, 0};
constexpr ColourKey kLightCyan{'C', 11, 0};
constexpr ColourKey kLightGreen{'G', 10, 0};
constexpr ColourKey kLightGrey{'g', 7, 0};

// The usage screen as it stands from the row where the cursor was when the
// program started. The last row is where the cursor ends: the line after the
// examples holds the one white blank, then the exit moves to the next line.
std::vector<ExpectedRow> usageRows() {
    return {
        {"", ""},
        inKey("Mirvo Version 3.0", 'Y'),
        inKey("Brought to you by Pellandor!     555-0143", 'Y'),
        inKey(kCis, 'Y'),
        {"", ""},
        inKey("Usage: mirvo <lookFor> <fileSpec> <writeToFile>", 'W'),
        {"", ""},
        inKey("Examples:", 'C'),
        {"", ""},
        inKey("mirvo while '*.c' yourfile.txt", 'G'),
        inKey("mirvo \"amount > 100\" '*.prg' yourfile.txt", 'G'),
        {"", ""},
        {"", "W"},
        {"", ""},
    };
}
constexpr int kUsageRowCount = 14;

// The usage screen, then the line on standard error that says what was
// wrong, where the cursor was.
std::vector<ExpectedRow> usageRows(const std::string& reason) {
    std::vector<ExpectedRow> rows = usageRows();
    rows.back() = {"mirvo: " + reason, ""};
    rows.push_back({"", ""});
    return rows;
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string reason;  // after "mirvo: " on standard error; none for --help
    int status;
};

// Every argument count but three, an empty lookFor, and help asked for.
const std::vector<UsageCase> kUsageCases = {
    {{}, "3 arguments expected (lookFor fileSpec writeToFile), 0 given", 2},
    {{"while", "*.c"}, "3 arguments expected (lookFor fileSpec writeToFile), 2 given", 2},
    {{"while", "*.c", "out.txt", "more"},
     "3 arguments expected (lookFor fileSpec writeToFile), 4 given",
     2},
    {{"", "*.c", "out.txt"}, "the text to look for is empty", 2},
    {{"--help"}, "", 0},
};

std::string joined(const std::vector<std::string>& arguments) {
    std::string text = "mirvo";
    for (const std::string& argument : arguments)
        text += " '" + argument + "'";
    return text;
}

TEST(StartupTest, UsageScreenStandsBelowTheCommandLineInItsColours) {
    for (const UsageCase& c : kUsageCases) {
        const std::vector<std::string>& arguments = c.arguments;
        SCOPED_TRACE(joined(arguments));
        TempDir dir;
        PtyOptions options;
        options.arguments = arguments;
        options.directory = dir.path();
        options.preface = "$ " + joined(arguments) + "\r\n";
        PtySession session(options);
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::exitCode(c.status));

        // The command line as the shell left it, in the terminal's colours;
        // after a wrong argument, the reason below the screen.
        const VtermScreen& screen = session.screen();
        const int rows = kUsageRowCount + (c.reason.empty() ? 0 : 1);
        ExpectedScreen want;
        want.picture(0, {{"$ " + joined(arguments), ""}}, {});
        want.picture(1, c.reason.empty() ? usageRows() : usageRows(c.reason),
                     {kYellow, kWhite, kLightCyan, kLightGreen});
        want.cursor(rows, 0);
        want.cursorVisible(true);
        EXPECT_EQ(differences(screen, want, 0, rows + 1), "");
        EXPECT_EQ(screen.bells(), 0);
        EXPECT_EQ(dir.entries(), std::set<std::string>{});
    }
}

TEST(StartupTest, UsageScreenScrollsAtTheBottomWithoutColouringNewLines) {
    std::string history;
    for (int line = 0; line < 25; ++line)
        history += "old " + std::to_string(line) + "\r\n";
    PtyOptions options;
    options.arguments = {"--help"};
    options.preface = history;  // the cursor stands on the last row
    PtySession session(options);
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));

    // Thirteen line feeds, the last one after the program's own end, scroll
    // the usage screen up from the bottom row: it stands on rows 11 to 24.
    const int top = 25 - kUsageRowCount;
    ExpectedScreen want;
    want.picture(top - 1, {{"old 24", ""}}, {});
    want.picture(top, usageRows(), {kYellow, kWhite, kLightCyan, kLightGreen});
    want.cursor(24, 0);
    EXPECT_EQ(differences(session.screen(), want, top - 1, kUsageRowCount + 1), "");
}

TEST(StartupTest, UsageScreenInAPipeIsThePlainText) {
    for (const UsageCase& c : kUsageCases) {
        SCOPED_TRACE(joined(c.arguments));
        TempDir dir;
        PlainOptions options;
        options.arguments = c.arguments;
        options.directory = dir.path();
        const PlainResult result = runPlain(options);
        EXPECT_EQ(result.status, ExitStatus::exitCode(c.status));
        EXPECT_EQ(result.output, kUsage);
        EXPECT_EQ(result.error, c.reason.empty() ? "" : "mirvo: " + c.reason + "\n");
        EXPECT_EQ(dir.entries(), std::set<std::string>{});
    }
}

// The version alone is one plain line, on a terminal too; as any other first
// argument, with three arguments it is a search text.
// Test labels of the next test: walks
TEST(StartupTest, VersionIsOneLine) {
    TempDir dir;
    PlainOptions plain;
    plain.arguments = {"--version"};
    plain.directory = dir.path();
    const PlainResult result = runPlain(plain);
    EXPECT_EQ(result.status, ExitStatus::exitCode(0));
    EXPECT_EQ(result.output, "mirvo 3.0\n");
    EXPECT_EQ(result.error, "");

    PtyOptions options;
    options.arguments = {"--version"};
    options.directory = dir.path();
    PtySession session(options);
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    EXPECT_EQ(session.output(), "mirvo 3.0\r\n");

    plain.arguments = {"--version", "*.c", "out.txt"};
    plain.input = "c";
    const PlainResult search = runPlain(plain);
    EXPECT_EQ(search.status, ExitStatus::exitCode(0));
    EXPECT_NE(search.output.find("of \"--VERSION\" found."), std::string::npos) << search.output;
    EXPECT_EQ(dir.entries(), std::set<std::string>{"out.txt"});
}

// fileSpec and writeToFile equal once a-z are taken as capitals.
const std::vector<std::vector<std::string>> kRefusedArguments = {
    {"while", "*.c", "*.C"},
    {"while", "out.txt", "OUT.TXT"},
    {"while", "Sub/Out.Txt", "sUB/oUT.tXT"},
};

TEST(StartupTest, ReportNamedLikeThePatternIsRefusedOnABlackScreen) {
    const std::string message = "No way Jose~" + std::string(26, '!');
    for (const auto& arguments : kRefusedArguments) {
        SCOPED_TRACE(joined(arguments));
        TempDir dir;
        PtyOptions options;
        options.arguments = arguments;
        options.directory = dir.path();
        options.preface = "earlier output\r\n$ " + joined(arguments) + "\r\n";
        PtySession session(options);
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::exitCode(2));

        // The whole screen is cleared white on black, the message in row 1;
        // the reason follows in the terminal's own colours.
        const VtermScreen& screen = session.screen();
        std::vector<ExpectedRow> rows(25, ExpectedRow{"", std::string(80, 'W')});
        rows[0].text = message;
        const std::string reason =
            "mirvo: " + arguments[2] + ": the report would be named like the pattern";
        rows[2] = {reason, std::string(reason.size(), ' ') + std::string(80 - reason.size(), 'W')};
        ExpectedScreen want;
        want.picture(0, rows, {kWhite});
        want.cursor(3, 0);
        EXPECT_EQ(differences(screen, want), "");
        EXPECT_EQ(screen.bells(), 1);
        EXPECT_EQ(dir.entries(), std::set<std::string>{});
    }
}

TEST(StartupTest, ReportNamedLikeThePatternIsRefusedInAPipe) {
    TempDir dir;
    PlainOptions options;
    options.arguments = {"while", "out.txt", "OUT.TXT"};
    options.directory = dir.path();
    const PlainResult result = runPlain(options);
    EXPECT_EQ(result.status, ExitStatus::exitCode(2));
    EXPECT_EQ(result.error, "mirvo: OUT.TXT: the report would be named like the pattern\n");
    // The final screen as text: the message, then blank lines; no bell, no
    // escape sequence.
    const std::string firstLine = "No way Jose~" + std::string(26, '!') + "\n";
    EXPECT_EQ(result.output.substr(0, firstLine.size()), firstLine);
    EXPECT_EQ(result.output.find_first_not_of("\r\n", firstLine.size()), std::string::npos)
        << result.output;
    EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

// A refusal written at the cursor in the start-up colours, light grey on
// black, after a bell; two lines further down, the reason on standard error,
// in the terminal's own colours; status 2.
void expectMessageAtCursor(PtySession& session, const std::string& message,
                           const std::string& reason) {
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(2));
    ExpectedScreen want;
    want.picture(1, {inKey(message, 'g'), {"", ""}, {reason, ""}, {"", ""}}, {kLightGrey});
    want.cursor(4, 0);
    EXPECT_EQ(differences(session.screen(), want, 1, 4), "");
    EXPECT_EQ(session.screen().bells(), 1);
}

TEST(StartupTest, ReportThatCannotBeOpenedIsNamedAsTyped) {
    struct Case {
        std::string writeToFile;
        std::string message;
    };
    // The report is opened and named under the name as typed: a directory
    // spelled in another case is another directory.
    const Case cases[] = {
        {"nodir/out.txt", "UNABLE TO OPEN nodir/out.txt"},
        {"sub/out.txt", "UNABLE TO OPEN sub/out.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writeToFile);
        TempDir dir;
        fs::create_directory(dir / "Sub");
        PtyOptions options;
        options.arguments = {"while", "*.c", c.writeToFile};
        options.directory = dir.path();
        options.preface = "$ mirvo while *.c " + c.writeToFile + "\r\n";
        PtySession session(options);
        expectMessageAtCursor(session, c.message,
                              "mirvo: " + c.writeToFile + ": No such file or directory");
        EXPECT_EQ(dir.entries(), std::set<std::string>{"Sub/"});
    }
}

// Existing files that are neither empty nor a report of this program.
const std::vector<std::string> kForeignContents = {
    "int main() { return 0; }\n",
    "SEARCHING FOR : WHILE",  // no quote after the colon
    "SEARCHING FOR :",        // shorter than the mark
    "searching for : \"x\"",  // the mark is in capitals
    std::string("\0\0\0", 3),
};

TEST(StartupTest, ExistingFileThatIsNoReportIsNotOverwritten) {
    for (const std::string& content : kForeignContents) {
        SCOPED_TRACE(content);
        TempDir dir;
        dir.write("main.c", content);
        PtyOptions options;
        options.arguments = {"while", "*.c", "main.c"};
        options.directory = dir.path();
        options.preface = "$ mirvo while *.c main.c\r\n";
        PtySession session(options);
        expectMessageAtCursor(session, "WILL NOT OVERWRITE main.c",
                              "mirvo: main.c: not a mirvo report; left as it is");
        EXPECT_EQ(dir.read("main.c"), content);
        EXPECT_EQ(dir.entries(), std::set<std::string>{"main.c"});
    }
}

TEST(StartupTest, RefusalsAtTheCursorInAPipeArePlainText) {
    struct Case {
        std::string writeToFile;
        std::string output;
        std::string error;
    };
    const Case cases[] = {
        {"nodir/out.txt", "UNABLE TO OPEN nodir/out.txt\r\n\r\n",
         "mirvo: nodir/out.txt: No such file or directory\n"},
        {"main.c", "WILL NOT OVERWRITE main.c\r\n\r\n",
         "mirvo: main.c: not a mirvo report; left as it is\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writeToFile);
        TempDir dir;
        dir.write("main.c", "int x;\n");
        PlainOptions options;
        options.arguments = {"while", "*.c", c.writeToFile};
        options.directory = dir.path();
        const PlainResult result = runPlain(options);
        EXPECT_EQ(result.status, ExitStatus::exitCode(2));
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(dir.read("main.c"), "int x;\n");
        EXPECT_EQ(dir.entries(), std::set<std::string>{"main.c"});
    }
}

// A report name holding a carriage return, a bell, a backspace and an escape
// sequence that would clear the screen, as an unquoted pattern expanded by
// the shell can pass one; how a message shows it, each of those bytes as its
// glyph; and how the line on standard error shows it, each as '?'.
const std::string kHostileName =
    "a\rb\x07"
    "c\x08"
    "d\x1b[2J.c";
const std::string kHostileShown = "a\u266Ab\u2022c\u25D8d\u2190[2J.c";
const std::string kHostileReason = "a?b?c?d?[2J.c";

// Only the message's own bell rings and only its own line ends move the
// cursor, in a terminal and in a pipe.
TEST(StartupTest, ControlBytesInTheReportNameShowAsGlyphsInTheMessage) {
    struct Case {
        std::string writeToFile;
        std::string message;
        std::string reason;
    };
    const Case cases[] = {
        {"nodir/" + kHostileName, "UNABLE TO OPEN nodir/" + kHostileShown,
         "mirvo: nodir/" + kHostileReason + ": No such file or directory"},
        {kHostileName, "WILL NOT OVERWRITE " + kHostileShown,
         "mirvo: " + kHostileReason + ": not a mirvo report; left as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        dir.write(kHostileName, "int x;\n");
        PtyOptions options;
        options.arguments = {"while", "*.c", c.writeToFile};
        options.directory = dir.path();
        options.preface = "$ mirvo while *.c *\r\n";
        PtySession session(options);
        expectMessageAtCursor(session, c.message, c.reason);
        const std::string& bytes = session.output();
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\x07'), 1)
            << testing::PrintToString(bytes);
        EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos) << testing::PrintToString(bytes);
        EXPECT_EQ(bytes.find("\rb"), std::string::npos) << testing::PrintToString(bytes);

        PlainOptions plain;
        plain.arguments = options.arguments;
        plain.directory = dir.path();
        const PlainResult result = runPlain(plain);
        EXPECT_EQ(result.status, ExitStatus::exitCode(2));
        EXPECT_EQ(result.output, c.message + "\r\n\r\n");
        EXPECT_EQ(result.error, c.reason + "\n");
        EXPECT_EQ(dir.read(kHostileName), "int x;\n");
    }
}

const std::string kScopePrompt = "(C)urrent directory and below  (A)ll directories  (Q)uit?";

off_t sizeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// The report is created or accepted before the prompt; an old report keeps
// every byte until a scope is chosen, so Q leaves it as it was.
TEST(StartupTest, AcceptedReportIsKeptAsItWasUntilAScopeIsChosen) {
    struct Case {
        std::vector<std::string> arguments;
        std::string existing;  // content of the report before the run; none when empty
        std::string report;    // the file that must exist, as it was, afterwards
    };
    const std::string oldReport =
        "SEARCHING FOR : \"RIVER\" IN *.TXT\r\n\r\n\r\nLINE # ****************** /w/trip.txt\r\n"
        "\r\n    12 We crossed the river at dawn.\r\n";
    const Case cases[] = {
        {{"while", "*.c", "out.txt"}, "", "out.txt"},
        {{"while", "*.c", "old.txt"}, oldReport, "old.txt"},
        {{"while", "*.c", "empty.txt"}, "", "empty.txt"},
        // Only the texts are compared: one file named two ways passes.
        {{"while", "./out.txt", "out.txt"}, "", "out.txt"},
        // The name is used as typed, case kept.
        {{"while", "*.c", "Sub/Out.txt"}, "", "Sub/Out.txt"},
        // Only a to z change case: these two names differ.
        {{"while", "\xc3\xa9.txt", "\xc3\x89.txt"}, "", "\xc3\x89.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        TempDir dir;
        fs::create_directory(dir / "Sub");
        dir.write("old.txt", oldReport);
        dir.write("empty.txt", "");
        std::set<std::string> expected = dir.entries();
        expected.insert(c.report);

        PtyOptions options;
        options.arguments = c.arguments;
        options.directory = dir.path();
        PtySession session(options);
        ASSERT_TRUE(session.waitForText(kScopePrompt)) << session.screen().text();
        EXPECT_EQ(sizeOf(dir / c.report), static_cast<off_t>(c.existing.size()));
        EXPECT_EQ(dir.entries(), expected);

        session.type("q");
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
        EXPECT_EQ(dir.read(c.report), c.existing);
        EXPECT_EQ(dir.entries(), expected);
    }
}

TEST(StartupTest, DeviceOfSizeZeroIsAcceptedAsReport) {
    TempDir dir;
    PtyOptions options;
    options.arguments = {"while", "*.c", "/dev/null"};
    options.directory = dir.path();
    PtySession session(options);
    ASSERT_TRUE(session.waitForText(kScopePrompt)) << session.screen().text();
    session.type("q");
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

TEST(StartupTest, ClosedStandardDescriptorsNeverReceiveTheReport) {
    {
        // Standard output closed: had the report taken descriptor 1, the
        // screen's text would end up in it.
        TempDir dir;
        PtyOptions options;
        options.arguments = {"while", "*.c", "out.txt"};
        options.directory = dir.path();
        options.closeOutput = true;
        PtySession session(options);
        ASSERT_TRUE(session.waitForText(kScopePrompt)) << session.screen().text();
        session.type("q");
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
        EXPECT_EQ(dir.read("out.txt"), "");
    }
    {
        // All three closed: no terminal to draw on and no key to read, so the
        // run is aborted at the prompt and nothing reaches the terminal.
        TempDir dir;
        PtyOptions options;
        options.arguments = {"while", "*.c", "out.txt"};
        options.directory = dir.path();
        options.input = Input::kClosed;
        options.closeOutput = true;
        options.closeError = true;
        PtySession session(options);
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
        EXPECT_EQ(dir.read("out.txt"), "");
        EXPECT_EQ(session.output(), "");
    }
}

}  // namespace
}  // namespace mirvo::test
