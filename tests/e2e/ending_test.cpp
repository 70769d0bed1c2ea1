// Test labels: walks

// Ends and stops imposed on a walk, met the way a user meets them: Ctrl+Z and
// Ctrl+C, terminating signals, memory running out. The terminal is given back
// with the cursor below the panels, and the report ends on a whole record.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_run.h"
#include "support/expected_screen.h"
#include "support/pty_session.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"
#include "support/vterm_screen.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A walk that stays busy for as long as a test needs it: two small files,
// then sub/slow.txt, whose first line matches and whose second line is
// 64 GiB of holes.
Expected makeBusyTree(TempTree& tree) {
    tree.file("a.txt", "a river\n");
    tree.file("b.txt", "no\n");
    tree.directory("sub");
    writeSparse(tree.root() / "sub" / "slow.txt", "a river\n", 64ull << 30, "\n");
    Expected e = startExpected();
    for (const std::string& name : listingOrder(tree.root())) {
        const std::string shown = tree.root().string() + "/" + name;
        if (name == "a.txt") expectScanned(e, shown, "a river\n");
        if (name == "b.txt") expectScanned(e, shown, "no\n");
    }
    ReferenceScan slow;
    slow.matches.emplace_back(1, "a river\n");
    expectScanned(e, tree.root().string() + "/sub/slow.txt", slow);
    return e;
}

// Starts the search and waits until the walk is inside the big file.
std::unique_ptr<PtySession> startBusySearch(const TempTree& tree, const fs::path& report, int rows,
                                            bool jobControl = false,
                                            bool shellTakesTerminalOnStop = false) {
    PtyOptions options;
    options.jobControl = jobControl;
    options.shellTakesTerminalOnStop = shellTakesTerminalOnStop;
    auto session = startSearch(tree.root(), report, Sizes{rows, 80}, options);
    if (!session) return nullptr;
    const bool busy = session->waitForText("/sub/slow.txt");
    EXPECT_TRUE(busy) << session->screen().text();
    if (!busy) return nullptr;
    // Into its holes.
    session->waitFor([](const VtermScreen&) { return false; }, milliseconds(100));
    return session;
}

// What the shell finds after a stop or an imposed end: the screen as it stood
// (the walk's, scrolled up `scrolled` rows in all), the cursor in column 1 of
// the terminal's last row with nothing on that row, and the modes back.
void expectLeftBelowTheScreen(PtySession& session, const ExpectedScreen& walking, int rows,
                              int scrolled) {
    VtermScreen& screen = session.screen();
    ExpectedScreen left = walking.cropped(1, rows, 80);
    left.fill(rows - 1, 0, rows - 1, 79, " ", kDefaultColour, kDefaultColour);
    left.cursor(rows - 1, 0);
    left.cursorVisible(true);
    EXPECT_EQ(differences(screen, left), "");
    EXPECT_EQ(screen.scrolledLines(), scrolled);
    EXPECT_TRUE(userModes(session.terminalModes()));
    // The shell writes there in its own colours.
    screen.feed("$ ");
    EXPECT_EQ(screen.cell(rows - 1, 0).foreground, kDefaultColour);
    EXPECT_EQ(screen.cell(rows - 1, 0).background, kDefaultColour);
}

// The report of an interrupted walk: its whole records up to some record, at
// least those of the files done before the big one.
void expectWholeRecords(const fs::path& report, const Expected& e) {
    const std::string kept = readFile(report);
    const std::vector<std::size_t> ends = e.boundaries();
    EXPECT_EQ(kept, e.report().substr(0, kept.size()));
    EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), kept.size())) << kept;
    EXPECT_GE(kept.size(), e.reportAfter[e.reportAfter.size() - 2]) << kept;
}

bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

// Ctrl+Z and Ctrl+C typed during the walk, in a shell's job control: each
// leaves the cursor on a clean line below the panels; a continue puts the
// whole screen back at the top-left corner.
TEST(Ending, CtrlZThenContinueThenCtrlCLeaveTheCursorBelowThePanels) {
    for (const int rows : {25, 20}) {
        SCOPED_TRACE("80x" + std::to_string(rows));
        TempTree tree;
        TempTree outside;
        const Expected e = makeBusyTree(tree);
        const ExpectedScreen walking = walkScreen(e);
        const fs::path report = outside.root() / "out.txt";
        const auto session = startBusySearch(tree, report, rows, true);
        ASSERT_TRUE(session);

        session->type("\x1a");
        const auto deadline = std::chrono::steady_clock::now() + longWait(5);
        while (!stopped(session->pid()) && std::chrono::steady_clock::now() < deadline) {
            session->pump();
            std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_TRUE(stopped(session->pid())) << "Ctrl+Z did not stop the walk";
        session->pump();
        expectLeftBelowTheScreen(*session, walking, rows, 1);
        if (testing::Test::HasFailure()) return;
        // The shell's lines, then its fg.
        session->screen().feed("\r\n[1]+  Stopped\r\n$ fg\r\n");

        session->sendSignal(SIGCONT);
        EXPECT_TRUE(session->waitFor([&](const VtermScreen& screen) {
            return differences(screen, walking.cropped(0, rows, 80)).empty();
        })) << differences(session->screen(), walking.cropped(0, rows, 80));
        EXPECT_EQ(session->terminalModes().c_lflag & ECHO, 0u);
        ASSERT_FALSE(session->status().ended()) << "the walk ended before Ctrl+C";

        const int scrolledBefore = session->screen().scrolledLines();
        session->type("\x03");
        ASSERT_TRUE(session->waitForExit(longWait(5)));
        EXPECT_EQ(session->status(), ExitStatus::killedBy(SIGINT));
        expectLeftBelowTheScreen(*session, walking, rows, scrolledBefore + 1);
        expectWholeRecords(report, e);
    }
}

// Stopped with Ctrl+Z, the search is a job the shell has taken the terminal
// back from; `kill %1` then sends SIGTERM and SIGCONT to it in the
// background. It dies of the signal and leaves the terminal, the shell's, as
// it is: setting its modes or drawing on it from the background would stop
// it again, for good.
// Ctrl+Z, then waits until the walk has stopped and the shell (the session's
// leader) has taken the terminal back from it.
void stopIntoTheBackground(PtySession& session) {
    session.type("\x1a");
    const auto deadline = std::chrono::steady_clock::now() + longWait(5);
    while ((!stopped(session.pid()) || session.foregroundGroup() == session.pid()) &&
           std::chrono::steady_clock::now() < deadline) {
        session.pump();
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_TRUE(stopped(session.pid())) << "Ctrl+Z did not stop the walk";
    ASSERT_NE(session.foregroundGroup(), session.pid()) << "the shell did not take the terminal";
    session.pump();
}

TEST(Ending, StoppedThenKilledInTheBackgroundItDiesOfTheSignal) {
    TempTree tree;
    TempTree outside;
    const Expected e = makeBusyTree(tree);
    const fs::path report = outside.root() / "out.txt";
    const auto session = startBusySearch(tree, report, 25, true, true);
    ASSERT_TRUE(session);
    stopIntoTheBackground(*session);
    if (testing::Test::HasFatalFailure()) return;
    const std::string leftAtTheStop = session->screen().text();
    session->sendSignal(SIGTERM);
    session->sendSignal(SIGCONT);
    ASSERT_TRUE(session->waitForExit(longWait(5))) << "stopped again in the background";
    EXPECT_EQ(session->status(), ExitStatus::killedBy(SIGTERM));
    EXPECT_EQ(session->screen().text(), leftAtTheStop);
    expectWholeRecords(report, e);
}

// Stopped, continued in the background (bg), then given the terminal back
// with no continue, as a shell's fg of a job that runs in the background
// does: the walk takes the terminal back by itself, draws the whole screen
// again and ends as a foreground job, the modes given back.
TEST(Ending, ContinuedInTheBackgroundThenBroughtBackItTakesTheTerminalBack) {
    TempTree tree;
    TempTree outside;
    const Expected e = makeBusyTree(tree);
    const ExpectedScreen walking = walkScreen(e);
    const fs::path report = outside.root() / "out.txt";
    const auto session = startBusySearch(tree, report, 25, true, true);
    ASSERT_TRUE(session);
    stopIntoTheBackground(*session);
    if (testing::Test::HasFatalFailure()) return;
    session->screen().feed("\r\n[1]+  Stopped\r\n$ bg\r\n");
    session->sendSignal(SIGCONT);
    session->handBackTerminal();
    EXPECT_TRUE(session->waitFor([&](const VtermScreen& screen) {
        return differences(screen, walking.cropped(0, 25, 80)).empty();
    })) << differences(session->screen(), walking.cropped(0, 25, 80));
    EXPECT_EQ(session->terminalModes().c_lflag & ECHO, 0u);
    ASSERT_FALSE(session->status().ended()) << "the walk ended before Ctrl+C";
    session->type("\x03");
    ASSERT_TRUE(session->waitForExit(longWait(5)));
    EXPECT_EQ(session->status(), ExitStatus::killedBy(SIGINT));
    EXPECT_TRUE(userModes(session->terminalModes()));
    expectWholeRecords(report, e);
}

// Whether a signal sent to the process has yet to reach it (its handler is
// still to run).
bool onItsWay(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("ShdPnd:") && !line.starts_with("SigPnd:")) continue;
        if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
    return false;
}

bool waitUntilReached(PtySession& session, int signal) {
    const auto deadline = std::chrono::steady_clock::now() + longWait(5);
    while (onItsWay(session.pid(), signal) && std::chrono::steady_clock::now() < deadline) {
        session.pump();
        std::this_thread::sleep_for(milliseconds(5));
    }
    return !onItsWay(session.pid(), signal);
}

// Waits until the program is in a write that the held terminal holds up:
// /proc/<pid>/syscall starts with the call's number while it waits in one.
// False also where that cannot be read (ptrace rules, a sandbox).
bool waitUntilWriting(PtySession& session) {
    const std::string where = "/proc/" + std::to_string(session.pid()) + "/syscall";
    const auto writing = [&] {
        std::ifstream in(where);
        std::string number;
        in >> number;
        return number == std::to_string(SYS_write);
    };
    const auto deadline = std::chrono::steady_clock::now() + longWait(5);
    while (!writing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    return writing();
}

// A stop that a continue follows at once (a job runner's `kill -TSTP` then
// `kill -CONT`, or fg just after Ctrl+Z), both come while the program still
// gives the terminal back for the stop: a terminal whose output is held, as
// by Ctrl+S, holds it there. The stop is dropped, as the kernel drops a stop
// that a continue follows: once the output goes on, the program takes the
// terminal back, draws the prompt again and runs its search to the end.
TEST(Ending, AStopThatAContinueFollowsAtOnceIsDropped) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    tree.file("b.txt", "no\n");
    const Expected e = expectedWalk(tree.root());
    const fs::path report = outside.root() / "out.txt";
    PtyOptions options;
    options.arguments = {"river", "*.txt", report.string()};
    options.directory = tree.root().string();
    options.jobControl = true;
    PtySession session(options);
    ExpectedScreen prompt = mainScreen();
    prompt.cursor(2, 60);
    prompt.cursorVisible(true);
    // The prompt drawn, and its key awaited.
    ASSERT_TRUE(session.waitFor([&](const VtermScreen& screen) {
        return differences(screen, prompt).empty() &&
               (session.terminalModes().c_lflag & ICANON) == 0;
    })) << differences(session.screen(), prompt);

    // The order below is told by the program's system call (waiting in a
    // poll for the key now), which ptrace rules or a sandbox may hide.
    std::string call;
    std::ifstream("/proc/" + std::to_string(session.pid()) + "/syscall") >> call;
    if (call.empty()) GTEST_SKIP() << "the program's system calls cannot be seen here";
    ASSERT_TRUE(session.holdOutput(true));
    session.sendSignal(SIGTSTP);
    ASSERT_TRUE(waitUntilReached(session, SIGTSTP));
    // The continue comes once the program gives the terminal back: the stop
    // is due, and only the continue's coming drops it.
    ASSERT_TRUE(waitUntilWriting(session));
    session.sendSignal(SIGCONT);
    ASSERT_TRUE(waitUntilReached(session, SIGCONT));
    ASSERT_TRUE(session.holdOutput(false));

    // The terminal given back (the cursor below the screen, which scrolled a
    // row), then taken back: the whole prompt again, its key awaited.
    const bool back = session.waitFor([&](const VtermScreen& screen) {
        return screen.scrolledLines() == 1 && differences(screen, prompt).empty() &&
               (session.terminalModes().c_lflag & ICANON) == 0;
    });
    ASSERT_TRUE(back) << (stopped(session.pid()) ? "left stopped\n" : "")
                      << differences(session.screen(), prompt);
    session.type("c");
    ASSERT_TRUE(session.waitForExit(longWait(5))) << session.screen().text();
    expectCompleteRun(session, report, e, 1);
}

// Every other signal that ends a run, SIGXCPU among them, in both sizes.
TEST(Ending, TerminatingSignalsDuringTheWalkLeaveTheCursorBelowThePanels) {
    // No core file from SIGQUIT or SIGXCPU in the test's directories.
    const rlimit noCore{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    const struct {
        int signal;
        int rows;
    } cases[] = {{SIGTERM, 25}, {SIGHUP, 20}, {SIGQUIT, 25}, {SIGXCPU, 25}, {SIGXCPU, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + ", 80x" + std::to_string(c.rows));
        TempTree tree;
        TempTree outside;
        const Expected e = makeBusyTree(tree);
        const fs::path report = outside.root() / "out.txt";
        const auto session = startBusySearch(tree, report, c.rows);
        ASSERT_TRUE(session);
        session->sendSignal(c.signal);
        ASSERT_TRUE(session->waitForExit(longWait(5)));
        EXPECT_EQ(session->status(), ExitStatus::killedBy(c.signal));
        expectLeftBelowTheScreen(*session, walkScreen(e), c.rows, 1);
        expectWholeRecords(report, e);
    }
}

// Sanitizers reserve terabytes of address space: no address-space limit
// leaves them room to run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
constexpr bool kSanitizedBuild =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitizedBuild = false;
#endif

// A walk whose memory runs out under a 10 MiB address-space limit: a
// directory of 100,000 names of 100 bytes, more than the limit itself, after
// two files with matches. The end: the report's whole records, the terminal
// given back with the bell and OUT OF MEMORY on a line of its own below the
// screen, exit status 1.
TEST(Ending, RunningOutOfMemoryEndsWithStatusOneBelowTheScreen) {
    if (kSanitizedBuild) GTEST_SKIP() << "sanitizers need more address space than any limit";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit here";
    constexpr int kFiles = 100'000;
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    tree.file("b.txt", "no\nriver b\n");
    const fs::path many = tree.directory("many");
    for (int i = 0; i < kFiles; ++i) {
        char name[128];
        std::snprintf(name, sizeof name, "f%06d%s.txt", i, std::string(90, 'n').c_str());
        const int fd = ::open((many / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    Expected e = startExpected();
    for (const std::string& name : listingOrder(tree.root())) {
        const std::string shown = tree.root().string() + "/" + name;
        if (name == "a.txt") expectScanned(e, shown, "a river\n");
        if (name == "b.txt") expectScanned(e, shown, "no\nriver b\n");
    }
    const fs::path report = outside.root() / "out.txt";

    PtyOptions options;
    options.program = "/usr/bin/prlimit";
    options.arguments = {"--as=" + std::to_string(10 << 20), "--", MIRVO_BINARY};
    auto session = startSearch(tree.root(), report, Sizes{}, options);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForExit(longWait(30))) << session->screen().text();
    EXPECT_EQ(session->status(), ExitStatus::exitCode(1));

    // The screen stands, scrolled up a row for the cursor to leave it, a row
    // for the message and one for the reason on standard error: the row
    // below the prompt's is now the top one.
    VtermScreen& screen = session->screen();
    EXPECT_NE(screen.rowText(0).find("\u2592\u2592\u2592\u2592"), std::string::npos)
        << screen.text();
    // The message, the reason, and the row below them in the terminal's own
    // colours.
    ExpectedScreen end;
    end.picture(22, {{"OUT OF MEMORY", ""}, {"mirvo: out of memory", ""}, {"", ""}}, {});
    end.cursor(24, 0);
    end.cursorVisible(true);
    EXPECT_EQ(differences(screen, end, 22, 3), "") << screen.text();
    EXPECT_EQ(screen.scrolledLines(), 3);
    EXPECT_EQ(screen.bells(), 1);
    EXPECT_TRUE(userModes(session->terminalModes()));

    // Whole records: at least the header, which was still in the buffer.
    const std::string kept = readFile(report);
    const std::vector<std::size_t> ends = e.boundaries();
    EXPECT_EQ(kept, e.report().substr(0, kept.size()));
    EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), kept.size())) << kept;
    EXPECT_GE(kept.size(), ends[1]) << kept;
}

}  // namespace
}  // namespace mirvo::test
