// Test labels: walks

// A terminal that changes size during a run, or that is smaller than the
// screen, met the way a user meets it: the real binary in a pseudo-terminal,
// its screen read back through a terminal emulator. The screen comes back
// whole after a resize, and the summary stays in view.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/expected_run.h"
#include "support/expected_screen.h"
#include "support/pty_session.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"
#include "support/vterm_screen.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;

TEST(Fault, ResizedDuringTheWalkTheScreenComesBackWhole) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    tree.file("b.txt", "no\n");
    // A file that keeps the walk busy for a second or so: "brook", then NUL
    // bytes up to its last byte, a line feed: one line, which does not match.
    constexpr std::uint64_t kSize = 2ull << 30;
    writeSparse(tree.root() / "slow.txt", "brook", kSize, "\n");
    Expected e = startExpected();
    for (const std::string& name : listingOrder(tree.root())) {
        const std::string shown = tree.root().string() + "/" + name;
        if (name == "a.txt") expectScanned(e, shown, "a river\n");
        if (name == "b.txt") expectScanned(e, shown, "no\n");
        if (name == "slow.txt") {
            ReferenceScan scan;
            scan.lines = 1;
            expectScanned(e, shown, scan);
        }
    }
    const fs::path report = outside.root() / "out.txt";
    const auto session = startSearch(tree.root(), report);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitFor([&](const VtermScreen& screen) {
        return screen.text().find("/slow.txt") != std::string::npos;
    })) << session->screen().text();

    // While the big file is read, the window shrinks to 60x20 and grows back;
    // the emulator's leftovers are cleared each time to see what is repainted.
    const ExpectedScreen walking = walkScreen(e);
    for (const Sizes sizes : {Sizes{20, 60}, Sizes{24, 80}, Sizes{25, 80}}) {
        SCOPED_TRACE(std::to_string(sizes.columns) + "x" + std::to_string(sizes.rows));
        session->resize(sizes.rows, sizes.columns);
        session->screen().feed("\x1b[0m\x1b[2J");
        EXPECT_TRUE(session->waitFor([&](const VtermScreen& screen) {
            return differences(screen, walking.cropped(0, sizes.rows, sizes.columns)).empty();
        })) << differences(session->screen(), walking.cropped(0, sizes.rows, sizes.columns));
        ASSERT_FALSE(session->status().ended()) << "the walk ended before the resize";
    }
    const int scrolledByResizes = session->screen().scrolledLines();
    ASSERT_TRUE(session->waitForExit(longWait(30)));
    expectCompleteRun(*session, report, e, scrolledByResizes);
}

// A terminal shorter than the screen shows the band of rows that ends at the
// cursor's: at the end, the summary's rows down to the time. One narrower
// than the screen shows its left part; the summary's texts begin at its
// third column.
TEST(Fault, TerminalsSmallerThanTheScreenKeepTheSummaryInView) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    tree.file("sub/" + std::string(120, 'w') + ".txt", "river wide\n");
    const Expected e = expectedWalk(tree.root());
    const fs::path report = outside.root() / "out.txt";
    for (const Sizes sizes : {Sizes{24, 80}, Sizes{20, 60}}) {
        SCOPED_TRACE(std::to_string(sizes.columns) + "x" + std::to_string(sizes.rows));
        const auto session = startSearch(tree.root(), report, sizes);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->waitForExit()) << session->screen().text();
        EXPECT_EQ(session->status(), ExitStatus::exitCode(0));
        EXPECT_EQ(readFile(report), e.report());

        // The screen's rows down to the cursor's (the 24th), its left part,
        // never wrapped; at the end one more line gives the shell's prompt a
        // row of its own.
        const VtermScreen& screen = session->screen();
        const int shownFrom = 25 - sizes.rows;  // the screen's row at the top
        const int kept = sizes.rows - 1;        // rows that show the screen
        // The counts, the report's name and the time are all in sight.
        EXPECT_NE(screen.rowText(19 - shownFrom).find(" 2 occurrence(s) of \"RIVER\" found."),
                  std::string::npos)
            << screen.text();
        EXPECT_NE(screen.rowText(20 - shownFrom).find(" 2 line(s) in 2 file(s) searched."),
                  std::string::npos)
            << screen.text();
        EXPECT_NE(screen.rowText(21 - shownFrom).find(" Output written to " + report.string()),
                  std::string::npos)
            << screen.text();
        const std::string time = shownTime(screen, 22 - shownFrom);
        ASSERT_NE(time, "") << screen.text();
        // Below the screen, a blank row in the terminal's own colours.
        ExpectedScreen want = summaryScreen(e, "Output written to " + report.string(), time)
                                  .cropped(shownFrom, sizes.rows, sizes.columns);
        want.fill(kept, 0, sizes.rows - 1, sizes.columns - 1, " ", kDefaultColour, kDefaultColour);
        want.cursor(sizes.rows - 1, 0);
        want.cursorVisible(true);
        EXPECT_EQ(differences(screen, want), "");
        EXPECT_EQ(screen.scrolledLines(), 1);
        EXPECT_TRUE(userModes(session->terminalModes()));
    }
}

// Narrower than the summary's texts: the screen's left part stands, and the
// summary's four lines follow below it as plain lines, wrapped whole.
TEST(Fault, ATerminalTooNarrowForTheSummaryGetsItsLinesBelowTheScreen) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    const fs::path report = outside.root() / (std::string(30, 'r') + ".txt");
    const auto session = startSearch(tree.root(), report, Sizes{20, 40});
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForExit()) << session->screen().text();
    EXPECT_EQ(session->status(), ExitStatus::exitCode(0));
    // The rows as one text: a wrapped line reads on across its rows.
    std::string shown;
    for (int row = 0; row < 20; ++row) {
        std::string text;
        for (int column = 0; column < 40; ++column)
            text += session->screen().cell(row, column).text;
        shown += text;
    }
    // Each line from a row's start, the rest of its last row blank.
    const auto rows = [](std::string line) {
        line.resize((line.size() + 39) / 40 * 40, ' ');
        return line;
    };
    const std::string lines = rows("1 occurrence(s) of \"RIVER\" found.") +
                              rows("1 line(s) in 1 file(s) searched.") +
                              rows("Output written to " + report.string()) + "Total time : ";
    EXPECT_NE(shown.find(lines), std::string::npos) << session->screen().text();
    // The shell's prompt comes on the row below them.
    const VtermPosition cursor = session->screen().cursor();
    EXPECT_EQ(cursor.column, 0);
    EXPECT_EQ(session->screen().rowText(cursor.row - 1).rfind("Total time : ", 0), 0u)
        << session->screen().text();
}

}  // namespace
}  // namespace mirvo::test
