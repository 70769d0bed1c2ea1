// Test labels: walks

// Faults that cut a run short, met the way a user meets them: a full disk, a
// file-size limit, a run killed or ended by a signal part way through. The
// report must end on a whole record, and an interrupted run must give the
// terminal back.
//
// MIRVO_TEST_SEED=<n> replays one round of the random-signal test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/expected_run.h"
#include "support/private_mount.h"
#include "support/pty_session.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"
#include "support/vterm_screen.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The report's length once cut back after a failed write: the end of its
// last whole record within the room there was.
std::size_t lastWholeRecordWithin(const Expected& e, std::size_t room) {
    const std::vector<std::size_t> ends = e.boundaries();
    return *std::prev(std::upper_bound(ends.begin(), ends.end(), room));
}

// Twenty files of 400 matching lines: a report of well over a page, in many
// records.
void plantRecordsOverAPage(TempTree& tree) {
    std::string lines;
    for (int i = 0; i < 400; ++i)
        lines += "river line " + std::to_string(i) + "\n";
    for (int i = 0; i < 20; ++i)
        tree.file("f" + std::to_string(i) + ".txt", lines);
}

// A tiny tmpfs of one page in a private mount namespace, as the report's
// disk. With `fillFirst` it is full before the run starts.
TEST(Fault, AFullDiskEndsTheReportOnItsLastWholeRecord) {
    TempTree tree;
    plantRecordsOverAPage(tree);
    const Expected e = expectedWalk(tree.root());
    // More than a page of any size the system may use.
    ASSERT_GT(e.report().size(), 128u * 1024);

    for (const bool fillFirst : {false, true}) {
        SCOPED_TRACE(fillFirst ? "full before the run" : "full during the run");
        TempTree outside;
        const fs::path mountPoint = outside.directory("disk");
        const fs::path report = mountPoint / "out.txt";
        const fs::path copy = outside.root() / "report-copy";
        const fs::path screen = outside.root() / "screen.txt";
        const fs::path room = outside.root() / "room";
        const PrivateMountRun onTmpfs = onPrivateTmpfs(mountPoint.string(), "4k", [&] {
            if (fillFirst) {
                std::ofstream filler(mountPoint / "filler", std::ios::binary);
                const std::string block(4096, 'x');
                for (int i = 0; i < 4 && filler; ++i)
                    filler << block;
            }
            struct statvfs disk {};
            if (::statvfs(mountPoint.c_str(), &disk) != 0) return false;
            std::ofstream(room) << disk.f_bavail * disk.f_frsize;
            PlainOptions options;
            options.arguments = {"river", "*.txt", report.string()};
            options.directory = tree.root().string();
            options.input = "c";
            const PlainResult result = runPlain(options, longWait(10));
            std::ofstream(screen) << result.output;
            std::error_code ignored;
            fs::copy_file(report, copy, ignored);
            // A failure a script sees: status 2 and the reason.
            return result.status == ExitStatus::exitCode(2) &&
                   result.error == "mirvo: " + report.string() + ": No space left on device\n";
        });
        if (!onTmpfs.mounted) GTEST_SKIP() << kNoPrivateMount;
        const std::string text = readFile(screen);
        ASSERT_TRUE(onTmpfs.passed) << text;
        EXPECT_NE(text.find(kShade + " UNABLE TO WRITE " + report.string() + " "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(kShade + " " + grouped(e.matches) + " occurrence(s)"),
                  std::string::npos)
            << text;
        // The report's beginning, cut back to the last whole record that
        // fit in the room there was.
        const std::string kept = readFile(copy);
        EXPECT_EQ(kept, e.report().substr(0, kept.size()));
        EXPECT_EQ(kept.size(), lastWholeRecordWithin(e, std::stoul(readFile(room))));
        EXPECT_EQ(kept.empty(), fillFirst);
    }
}

// A file-size limit (ulimit -f) is a failed write like a full disk: the run
// ends on the summary, says UNABLE TO WRITE, then the reason below it with
// status 2, and the report ends on its last whole record within the limit.
TEST(Fault, AFileSizeLimitEndsTheReportOnItsLastWholeRecord) {
    TempTree tree;
    plantRecordsOverAPage(tree);
    const Expected e = expectedWalk(tree.root());
    ASSERT_GT(e.report().size(), 128u * 1024);

    // Inside the first buffer's worth, beyond it, and on a record's end.
    const std::size_t onAnEnd = e.boundaries()[e.boundaries().size() / 2];
    for (const std::size_t limit : {std::size_t{5000}, std::size_t{100000}, onAnEnd}) {
        SCOPED_TRACE("a limit of " + std::to_string(limit) + " bytes");
        TempTree outside;
        const fs::path report = outside.root() / "out.txt";
        PtyOptions options;
        options.program = "/usr/bin/prlimit";
        options.arguments = {"--fsize=" + std::to_string(limit), "--", MIRVO_BINARY};
        const auto session = startSearch(tree.root(), report, {}, options);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->waitForExit(longWait(10))) << session->screen().text();
        EXPECT_EQ(session->status(), ExitStatus::exitCode(2));
        // The reason's line scrolls the summary up one row.
        const VtermScreen& screen = session->screen();
        EXPECT_NE(screen.rowText(20).find(kShade + " UNABLE TO WRITE " + report.string() + " "),
                  std::string::npos)
            << screen.text();
        EXPECT_NE(screen.rowText(18).find(kShade + " " + grouped(e.matches) + " occurrence(s)"),
                  std::string::npos)
            << screen.text();
        EXPECT_EQ(screen.rowText(23), "mirvo: " + report.string() + ": File too large");
        EXPECT_TRUE(userModes(session->terminalModes()));
        EXPECT_TRUE(screen.cursorVisible());
        const std::string kept = readFile(report);
        EXPECT_EQ(kept.size(), lastWholeRecordWithin(e, limit));
        EXPECT_TRUE(kept == e.report().substr(0, kept.size())) << "not the report's beginning";
    }
}

// Records reach the file within about a second: a run killed by SIGKILL,
// which nothing can catch, in the middle of a file that takes minutes to
// read, has the records of the files before it on disk.
TEST(Fault, AKilledRunHasItsRecordsSoFarOnDisk) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\nno\nthe river again\n");
    tree.file("b.txt", "no match\n");
    // Holes of a terabyte, read as NUL bytes: no run ends it in time. In a
    // subdirectory, so that it comes after the files above.
    writeSparse(tree.directory("sub") / "slow.txt", "", std::uint64_t{1} << 40, "river\n");
    const std::string root = tree.root().string();
    Expected e = startExpected();
    for (const std::string& name : listingOrder(tree.root())) {
        if (name != "sub") expectScanned(e, root + "/" + name, readFile(tree.root() / name));
    }
    const fs::path report = outside.root() / "out.txt";
    const auto session = startSearch(tree.root(), report);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForText(root + "/sub/slow.txt", longWait(10)))
        << session->screen().text();
    std::string kept;
    for (int wait = 0; wait < 100 && kept != e.report(); ++wait) {
        session->waitFor([](const VtermScreen&) { return false; }, milliseconds(100));
        kept = readFile(report);
    }
    EXPECT_FALSE(session->status().ended()) << "the walk was over too soon to tell";
    session->sendSignal(SIGKILL);
    ASSERT_TRUE(session->waitForExit());
    EXPECT_EQ(session->status(), ExitStatus::killedBy(SIGKILL));
    EXPECT_EQ(readFile(report), e.report());
}

// A file of the slow tree: matching lines, a hole of NUL bytes ended by a
// line feed, and a last matching line. The report outgrows the program's
// buffer, so records are cut by its flushes too.
struct SlowFile {
    std::string head, tail;
};
SlowFile slowFile(int i) {
    SlowFile f;
    for (int line = 0; line < 30 + i % 4 * 10; ++line) {
        f.head += "river " + std::to_string(i) + "." + std::to_string(line) + " " +
                  std::string(60, '~') + "\n";
    }
    f.head += "brook\n";
    f.tail = "\nlast river " + std::to_string(i) + "\n";
    return f;
}

// A tree whose walk takes a while without much on disk, so that a signal can
// land before, inside and between files: half of the files at the top, half
// in a subdirectory.
Expected makeSlowTree(TempTree& tree, int files, std::size_t holeBytes) {
    for (int i = 0; i < files; ++i) {
        const SlowFile f = slowFile(i);
        const fs::path dir = i % 2 == 0 ? tree.root() : tree.directory("sub");
        writeSparse(dir / ("slow" + std::to_string(i) + ".txt"), f.head,
                    f.head.size() + holeBytes + f.tail.size(), f.tail);
    }
    Expected e = startExpected();
    for (const fs::path& dir : {tree.root(), tree.root() / "sub"}) {
        for (const std::string& name : listingOrder(dir)) {
            if (name == "sub") continue;
            const SlowFile f = slowFile(std::stoi(name.substr(4)));
            // The hole and its line feed are one line, which does not
            // match; then the last line.
            ReferenceScan scan = referenceScan("RIVER", f.head);
            scan.lines += 2;
            scan.matches.emplace_back(scan.lines, f.tail.substr(1));
            expectScanned(e, (dir / name).string(), scan);
        }
    }
    return e;
}

// How many of the expected paths the search panel shows as done or under
// way: the index of its last path, plus one; 0 when it shows none.
std::size_t pathsShownSoFar(const VtermScreen& screen, const Expected& e) {
    for (int row = 14; row > 7; --row) {
        std::string text;
        for (int column = 9; column <= 74; ++column)
            text += screen.cell(row, column).text;
        text.erase(text.find_last_not_of(' ') + 1);
        if (text.empty()) continue;
        const auto at = std::find(e.shown.begin(), e.shown.end(), text);
        return at == e.shown.end() ? 0 : static_cast<std::size_t>(at - e.shown.begin()) + 1;
    }
    return 0;
}

TEST(Fault, TerminatingSignalsAtRandomMomentsKeepWholeRecords) {
    TempTree tree;
    TempTree outside;
    const Expected e = makeSlowTree(tree, 40, 16 << 20);
    const std::string full = e.report();
    ASSERT_GT(full.size(), 128u * 1024);
    const std::vector<std::size_t> ends = e.boundaries();
    const fs::path report = outside.root() / "out.txt";

    // The uninterrupted run, twice: its report, and how long its walk takes
    // once the system has the files at hand.
    milliseconds walkTime{};
    for (int run = 0; run < 2; ++run) {
        const auto whole = startSearch(tree.root(), report);
        ASSERT_TRUE(whole);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(whole->waitForExit(longWait(30)));
        walkTime =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
        expectCompleteRun(*whole, report, e);
        if (testing::Test::HasFailure()) return;
    }

    std::vector<std::uint32_t> seeds;
    if (const char* replay = std::getenv("MIRVO_TEST_SEED")) {
        seeds.push_back(static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10)));
    } else {
        std::random_device random;
        for (int round = 0; round < (slowdown() > 1 ? 3 : 10); ++round)
            seeds.push_back(random());
    }
    int interrupted = 0;
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed) +
                     " (replay with MIRVO_TEST_SEED=" + std::to_string(seed) + ")");
        std::mt19937 random(seed);
        const int signal = std::array{SIGINT, SIGTERM, SIGHUP}[random() % 3];
        const milliseconds delay(random() % (walkTime.count() + 1));
        SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(delay.count()) +
                     " ms of a " + std::to_string(walkTime.count()) + " ms walk");

        const auto session = startSearch(tree.root(), report);
        ASSERT_TRUE(session);
        // The terminal is read meanwhile, so the program never waits on it.
        session->waitFor([](const VtermScreen&) { return false; }, delay);
        // What the screen showed by then: every file before the last path
        // shown was done, and its records written.
        const std::size_t seenPaths = pathsShownSoFar(session->screen(), e);
        session->sendSignal(signal);
        ASSERT_TRUE(session->waitForExit(longWait(10)));

        const std::string kept = readFile(report);
        if (session->status() == ExitStatus::exitCode(0)) {
            // The signal came after the end.
            EXPECT_EQ(kept, full);
        } else {
            ++interrupted;
            EXPECT_EQ(session->status(), ExitStatus::killedBy(signal));
            EXPECT_EQ(kept, full.substr(0, kept.size())) << "not the report's beginning";
            EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), kept.size()))
                << "ends inside a record, at byte " << kept.size() << ": ..."
                << kept.substr(kept.size() - std::min<std::size_t>(kept.size(), 60));
            if (seenPaths > 1) {
                EXPECT_GE(kept.size(), e.reportAfter[seenPaths - 2])
                    << "records lost: the screen had shown " << seenPaths << " paths";
            }
        }
        // The terminal as the shell left it: echo and line editing back, the
        // cursor shown on a fresh line, the colours the shell's own.
        VtermScreen& screen = session->screen();
        EXPECT_TRUE(userModes(session->terminalModes()));
        EXPECT_TRUE(screen.cursorVisible());
        EXPECT_EQ(screen.cursor().column, 0);
        EXPECT_EQ(screen.title(), "");
        const VtermPosition at = screen.cursor();
        screen.feed("$");
        EXPECT_EQ(screen.cell(at.row, at.column).foreground, kDefaultColour);
        EXPECT_EQ(screen.cell(at.row, at.column).background, kDefaultColour);
    }
    if (seeds.size() > 2) {
        EXPECT_GT(interrupted, 0) << "no round was interrupted";
    }
}

}  // namespace
}  // namespace mirvo::test
