// Test labels: walks

// A whole run as a user sees it: the main screen with the scope prompt, the
// keys it takes, the abort screen, a search and its summary, in a terminal
// and without one.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/expected_screen.h"
#include "support/private_mount.h"
#include "support/pty_session.h"
#include "support/temp_tree.h"
#include "support/text.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;

// The main screen waiting for a key, the cursor after the question.
ExpectedScreen promptScreen() {
    ExpectedScreen m = mainScreen();
    m.cursor(2, 60);
    m.cursorVisible(true);
    return m;
}

// The cursor ends two rows below the message.
ExpectedScreen abortScreen() {
    ExpectedScreen m;
    m.fill(0, 0, 24, 79, " ", 15, 0);
    paintCredits(m);
    m.text(2, 0, "Search Aborted!", 15, 0);
    m.cursor(4, 0);
    return m;
}

struct Totals {
    int matches, lines, files;
};

// The summary screen after a current-directory search that showed `paths`.
ExpectedScreen summaryScreen(const std::vector<std::string>& paths, Totals totals,
                             const std::string& lookFor, const std::string& report,
                             const std::string& timeText) {
    ExpectedScreen m = mainScreen();
    paintSearchPanel(m, 74);
    m.window(7, 9, 14, 74, 15, 1);
    for (const std::string& path : paths)
        m.windowWrite("\r\n" + path);
    paintSummary(m, std::to_string(totals.matches), lookFor, std::to_string(totals.lines),
                 std::to_string(totals.files), "Output written to " + report, timeText);
    // The shell's prompt comes on the bottom row, cleared for it.
    m.cursor(24, 0);
    return m;
}

PtyOptions optionsIn(const TempTree& tree, const fs::path& report) {
    PtyOptions options;
    options.arguments = {"river", "*.txt", report.string()};
    options.directory = tree.root().string();
    return options;
}

bool atPrompt(const VtermScreen& screen) {
    return screen.rowText(2).find(kScopePrompt) != std::string::npos &&
           screen.cursor() == VtermPosition{2, 60};
}

TEST(RunFlow, MainScreenAsksForTheScopeAndIgnoresOtherKeys) {
    TempTree tree;
    TempTree outside;
    PtySession session(optionsIn(tree, outside.root() / "out.txt"));
    ASSERT_TRUE(session.waitFor(atPrompt)) << session.screen().text();
    EXPECT_EQ(differences(session.screen(), promptScreen()), "");

    // Keys that are not accepted: letters, digits, blank, Enter, Ctrl+C,
    // arrows, F1, Home.
    session.type("xz1 \r\x03\x1b[A\x1b[B\x1bOP\x1b[H");
    session.type("\x1b[1;5D");  // Ctrl+Left
    EXPECT_FALSE(session.waitForExit(std::chrono::milliseconds(400)));
    EXPECT_EQ(differences(session.screen(), promptScreen()), "");
    EXPECT_EQ(session.screen().bells(), 0);
    EXPECT_EQ(fs::file_size(outside.root() / "out.txt"), 0u);
}

// An old report is emptied only once a scope is chosen: quitting keeps it.
TEST(RunFlow, QuitKeysAbortAndLeaveTheReportAsItWas) {
    const std::pair<const char*, const char*> keys[] = {
        {"q", "q"}, {"Q", "Q"}, {"\x1b", "Escape"}, {"\x1b[6~", "PgDn"}, {"\x1b[21;3~", "Alt+F10"}};
    for (const auto& [key, name] : keys) {
        TempTree tree;
        tree.file("a.txt", "river\n");
        TempTree outside;
        const std::string old = "SEARCHING FOR : \"OLD\" IN *.C\r\n\r\n\r\nLINE # ****";
        const fs::path report = outside.file("out.txt", old);
        PtySession session(optionsIn(tree, report));
        ASSERT_TRUE(session.waitFor(atPrompt)) << name;
        session.type(key);
        ASSERT_TRUE(session.waitForExit()) << name;
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0)) << name;
        EXPECT_EQ(differences(session.screen(), abortScreen()), "") << name;
        EXPECT_EQ(readFile(report), old) << name;
    }
}

// A signal at the prompt ends the run as it asks, and the last report too is
// kept as it was. No walk starts, so ThreadSanitizer has nothing to watch
// here; under it the signal sometimes waits for a call it intercepts, past
// the test's limit: it runs in the other builds only.
// Test labels of the next test: slow
TEST(RunFlow, ASignalAtThePromptLeavesTheReportAsItWas) {
    for (const int signal : {SIGTERM, SIGQUIT}) {
        TempTree tree;
        tree.file("a.txt", "river\n");
        TempTree outside;
        const std::string old = "SEARCHING FOR : \"OLD\" IN *.C\r\n\r\n";
        const fs::path report = outside.file("out.txt", old);
        PtySession session(optionsIn(tree, report));
        ASSERT_TRUE(session.waitFor(atPrompt)) << signal;
        session.sendSignal(signal);
        ASSERT_TRUE(session.waitForExit()) << signal;
        EXPECT_EQ(session.status(), ExitStatus::killedBy(signal));
        EXPECT_EQ(readFile(report), old) << signal;
    }
}

TEST(RunFlow, CurrentDirectorySearchEndsOnTheSummary) {
    TempTree tree;
    tree.file("a.txt", "a river\nno\n\tRIVER two\n");
    tree.file("b.txt", "nothing\n");
    tree.file("sub/c.txt", "river\n");
    tree.file("sub/skip.c", "river\n");
    TempTree outside;
    const fs::path report = outside.root() / "found.txt";

    const std::pair<const char*, const char*> keys[] = {
        {"c", "c"}, {"C", "C"}, {"\x1b[20~", "F9"}, {"\x1b[17;5~", "Ctrl+F6"}};
    for (const auto& [key, name] : keys) {
        PtySession session(optionsIn(tree, report));
        ASSERT_TRUE(session.waitFor(atPrompt)) << name;
        session.type(key);
        ASSERT_TRUE(session.waitForExit()) << name;
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0)) << name;

        const std::string root = tree.root().string();
        std::vector<std::string> paths;
        std::string expectedReport = "SEARCHING FOR : \"RIVER\" IN *.TXT\r\n\r\n";
        for (const std::string& n : listingOrder(tree.root())) {
            if (n == "a.txt") {
                paths.push_back(root + "/a.txt");
                expectedReport += "\r\nLINE # ****************** " + root +
                                  "/a.txt\r\n\r\n     1 a river\r\n     3 RIVER two\r\n";
            } else if (n == "b.txt") {
                paths.push_back(root + "/b.txt");
            }
        }
        paths.push_back(root + "/sub/c.txt");
        expectedReport +=
            "\r\nLINE # ****************** " + root + "/sub/c.txt\r\n\r\n     1 river\r\n";

        // The walk may cross a second boundary: 0 or 1 second.
        const std::string timeRow = session.screen().rowText(22);
        std::string timeText;
        for (const char* t : {"0 second(s)", "1 second(s)"}) {
            if (timeRow.find(std::string("Total time : ") + t) != std::string::npos) timeText = t;
        }
        ASSERT_FALSE(timeText.empty()) << timeRow;
        const ExpectedScreen want =
            summaryScreen(paths, {3, 5, 3}, "RIVER", report.string(), timeText);
        EXPECT_EQ(differences(session.screen(), want), "") << name;
        EXPECT_EQ(readFile(report), expectedReport) << name;
    }
}

TEST(RunFlow, KeysFromAPipeAndNoTerminalEndWithTheSummaryAsText) {
    TempTree tree;
    tree.file("a.txt", "river\n");
    TempTree outside;
    PlainOptions options;
    options.arguments = {"river", "*.txt", (outside.root() / "out.txt").string()};
    options.directory = tree.root().string();
    options.input = "c";
    const PlainResult result = runPlain(options);
    ASSERT_EQ(result.status, ExitStatus::exitCode(0));

    // 25 lines of text, trailing blanks dropped, no escape sequence.
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 25u) << result.output;
    const std::string shade = "\u2592";
    EXPECT_EQ(lines[0], [&] {
        std::string row;
        for (int i = 0; i < 80; ++i)
            row += shade;
        return row;
    }());
    EXPECT_NE(lines[19].find(shade + " 1 occurrence(s) of \"RIVER\" found."), std::string::npos);
    EXPECT_NE(lines[20].find(shade + " 1 line(s) in 1 file(s) searched."), std::string::npos);
    EXPECT_NE(lines[21].find("Output written to " + (outside.root() / "out.txt").string()),
              std::string::npos);
    EXPECT_EQ(lines[24], "");

    // End of input at the prompt is Escape: the run is aborted, the last
    // report kept.
    const std::string last = readFile(outside.root() / "out.txt");
    options.input = "";
    const PlainResult aborted = runPlain(options);
    EXPECT_EQ(aborted.status, ExitStatus::exitCode(0));
    EXPECT_NE(aborted.output.find("Search Aborted!"), std::string::npos);
    EXPECT_EQ(readFile(outside.root() / "out.txt"), last);
}

// The search text and the report's name as typed may hold control bytes; the
// summary shows them as glyphs, so nothing rings, and the rest of the screen
// and the cursor stay where the summary puts them.
TEST(RunFlow, ControlBytesInTheSearchTextAndReportNameShowAsGlyphsInTheSummary) {
    TempTree tree;
    tree.file("a.txt", "a river\n");
    PtyOptions options;
    options.arguments = {"ri\x07v\re\x08r\x1b[2J", "*.txt", "r\x07\r\x08\x1b[2J.txt"};
    options.directory = tree.root().string();
    PtySession session(options);
    ASSERT_TRUE(session.waitFor(atPrompt)) << session.screen().text();
    session.type("c");
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    const VtermScreen& screen = session.screen();
    // The summary's first and third rows, its shadow and the bottom row;
    // the counts and the time are another test's.
    ExpectedScreen want = mainScreen();
    paintSummary(want, "0", "RI\u2022V\u266AE\u25D8R\u2190[2J", "", "",
                 "Output written to r\u2022\u266A\u25D8\u2190[2J.txt", "");
    want.cursor(24, 0);
    EXPECT_EQ(differences(screen, want, 19, 1), "");
    EXPECT_EQ(differences(screen, want, 21, 1), "");
    EXPECT_EQ(differences(screen, want, 23, 2), "");
    EXPECT_EQ(screen.bells(), 0);
    EXPECT_EQ(session.output().find('\x07'), std::string::npos);
}

// A file-size limit of nothing: the report is created, and its first write
// fails.
TEST(RunFlow, AReportThatCannotBeWrittenIsNamedInTheSummary) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime writes a file of its own as it starts, which
    // a file-size limit of nothing kills before the program begins.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "river\n");
    const fs::path report = outside.root() / "out.txt";
    PtyOptions options = optionsIn(tree, report);
    options.program = "/usr/bin/prlimit";
    options.arguments.insert(options.arguments.begin(), {"--fsize=0", "--", MIRVO_BINARY});
    PtySession session(options);
    ASSERT_TRUE(session.waitFor(atPrompt));
    session.type("c");
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(2));
    // The reason below the summary scrolls it up one row.
    EXPECT_EQ(session.screen().rowText(20).find("\u2592 UNABLE TO WRITE " + report.string() + " "),
              0u)
        << session.screen().text();
    EXPECT_EQ(session.screen().rowText(23), "mirvo: " + report.string() + ": File too large");
    EXPECT_EQ(session.screen().bells(), 1);
    EXPECT_EQ(readFile(report), "");
}

TEST(RunFlow, ADeletedWorkingDirectoryEndsTheRunWithAMessage) {
    TempTree outside;
    const fs::path gone = outside.directory("gone");
    const fs::path report = outside.root() / "out.txt";
    PlainOptions options;
    options.program = "/bin/sh";
    options.arguments = {
        "-c",         "cd \"$1\" && rmdir \"$1\" && exec \"$2\" river '*.txt' \"$3\"",
        "sh",         gone.string(),
        MIRVO_BINARY, report.string()};
    options.input = "c";
    const PlainResult result = runPlain(options);
    EXPECT_EQ(result.status, ExitStatus::exitCode(2));
    EXPECT_EQ(result.output, "UNABLE TO READ THE WORKING DIRECTORY\r\n\r\n");
    EXPECT_EQ(result.error,
              "mirvo: cannot read the working directory: No such file or directory\n");
    ASSERT_TRUE(fs::exists(report));
    EXPECT_EQ(fs::file_size(report), 0u);
}

// The whole-file-system scope, on a small tmpfs of its own in a private
// mount namespace, started two directories below its root.
TEST(RunFlow, AllDirectoriesSearchesTheWholeFileSystemOfTheWorkingDirectory) {
    TempTree outside;
    const fs::path mountPoint = outside.directory("mnt");
    const fs::path report = outside.root() / "out.txt";
    const fs::path screen = outside.root() / "screen.txt";
    outside.file("above.txt", "river outside\n");

    const PrivateMountRun onTmpfs = onPrivateTmpfs(mountPoint.string(), "4m", [&] {
        const auto write = [&](const std::string& rel, const std::string& text) {
            fs::create_directories((mountPoint / rel).parent_path());
            std::ofstream(mountPoint / rel) << text;
        };
        write("top.txt", "river at the top\n");
        write("one/two/here.txt", "river here\n");
        write("side/other.txt", "river beside\n");
        PlainOptions options;
        options.arguments = {"river", "*.txt", report.string()};
        options.directory = (mountPoint / "one" / "two").string();
        options.input = "a";
        const PlainResult result = runPlain(options);
        std::ofstream(screen) << result.output;
        return result.status == ExitStatus::exitCode(0);
    });
    if (!onTmpfs.mounted) GTEST_SKIP() << kNoPrivateMount;
    ASSERT_TRUE(onTmpfs.passed) << readFile(screen);

    const std::string text = readFile(report);
    const std::string root = mountPoint.string();
    for (const char* rel : {"/top.txt", "/one/two/here.txt", "/side/other.txt"}) {
        EXPECT_NE(text.find("LINE # ****************** " + root + rel + "\r\n"), std::string::npos)
            << rel << "\n"
            << text;
    }
    EXPECT_EQ(text.find("above.txt"), std::string::npos);
    // Every path starts at the tmpfs root.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("LINE # ", 0) == 0) {
            EXPECT_EQ(line.find("LINE # ****************** " + root + "/"), 0u) << line;
        }
    }
    EXPECT_NE(readFile(screen).find("3 occurrence(s) of \"RIVER\" found."), std::string::npos);
}

}  // namespace
}  // namespace mirvo::test
