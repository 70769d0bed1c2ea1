// Test labels: walks

// Hostile trees and faults, met the way a user meets them: the real binary in
// a pseudo-terminal, its screen read back through a terminal emulator. Every
// run must end with the exact report, and the screen must stay the program's
// own: no title change, no bell, no cursor jump, no colour outside the cells
// it paints. Interrupted runs must give the terminal back and keep a report
// that ends on a whole record.
//
// MIRVO_TEST_SEED=<n> replays one round of the random-signal test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_screen.h"
#include "support/private_mount.h"
#include "support/pty_session.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"
#include "support/text.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kShade = "\u2592";

// Waits are longer under sanitizers; so is everything the program does.
int slowdown() {
    return static_cast<int>(defaultTimeout() / milliseconds(5000));
}
milliseconds longWait(int secondsNormally) {
    return milliseconds(1000 * secondsNormally * slowdown());
}

std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// ---------------------------------------------------------------------------
// The expected run: shown paths, report records and totals.

struct Expected {
    std::vector<std::string> shown;        // every path the walk shows, in order
    std::vector<std::size_t> reportAfter;  // the report's length once each is done
    std::vector<std::string> records;      // the report, record by record, as on disk
    std::size_t reportSize = 0;
    std::int64_t files = 0, lines = 0, matches = 0;

    void add(std::string record) {
        reportSize += record.size();
        records.push_back(std::move(record));
    }
    std::string report() const {
        std::string text;
        for (const std::string& record : records)
            text += record;
        return text;
    }
    // The report's lengths that end on a whole record (0 included).
    std::vector<std::size_t> boundaries() const {
        std::vector<std::size_t> ends{0};
        for (const std::string& record : records)
            ends.push_back(ends.back() + record.size());
        return ends;
    }
};

Expected startExpected() {
    Expected e;
    e.add(referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n"));
    return e;
}

void expectScanned(Expected& e, const std::string& shown, const ReferenceScan& scan) {
    e.shown.push_back(shown);
    ++e.files;
    e.lines += scan.lines;
    e.matches += static_cast<std::int64_t>(scan.matches.size());
    if (!scan.matches.empty()) {
        const std::string header = referenceCrLf("\nLINE # ****************** " + shown + "\n\n");
        e.add(header);
        for (const auto& match : scan.matches) {
            ReferenceScan one;
            one.matches.push_back(match);
            // The match line alone: referenceRecords puts the header first.
            e.add(referenceRecords(shown, one).substr(header.size()));
        }
    }
    e.reportAfter.push_back(e.reportSize);
}

void expectScanned(Expected& e, const std::string& shown, std::string_view content) {
    expectScanned(e, shown, referenceScan("RIVER", referenceTextMode(content)));
}

void expectUnableToOpen(Expected& e, const std::string& shown) {
    e.shown.push_back(shown);
    ++e.files;
    e.add(referenceCrLf("\nUNABLE TO OPEN ********** " + shown + "\n"));
    e.reportAfter.push_back(e.reportSize);
}

// A directory that cannot be listed: its record, and no file searched.
void expectUnlistable(Expected& e, const std::string& shown) {
    e.add(referenceCrLf("\nUNABLE TO OPEN ********** " + shown + "\n"));
}

// A current-directory walk for *.txt as the program's rules describe it:
// per directory, in the system's order, the regular visible files whose
// extension is TXT (any case), then the visible directories whose names have
// no dot and that lie on the same device; links, pipes, sockets and devices
// are neither listed nor followed.
void modelWalk(Expected& e, const fs::path& dir) {
    struct stat self {};
    ASSERT_EQ(::lstat(dir.c_str(), &self), 0) << dir;
    const std::vector<std::string> names = listingOrder(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (name[0] == '.' || ::lstat((dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || upper(name.substr(dot)) != ".TXT") continue;
        expectScanned(e, dir.string() + "/" + name, readFile(dir / name));
    }
    for (const std::string& name : names) {
        struct stat st {};
        if (name[0] == '.' || name.find('.') != std::string::npos ||
            ::lstat((dir / name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_dev != self.st_dev) {
            continue;
        }
        modelWalk(e, dir / name);
    }
}

Expected expectedWalk(const fs::path& root) {
    Expected e = startExpected();
    modelWalk(e, root);
    return e;
}

// ---------------------------------------------------------------------------
// The expected screen.

// The cells a shown path takes: one per byte, as its code page 437 glyph, but
// one for a well-formed UTF-8 character. Only the bytes these tests put in
// names are known here.
std::vector<std::string> cellsOf(std::string_view path) {
    static const std::map<unsigned char, std::string> glyphs = {
        {0x07, "\u2022"}, {0x09, "\u25CB"}, {0x0A, "\u25D9"}, {0x0D, "\u266A"}, {0x1B, "\u2190"},
        {0x80, "\u00C7"}, {0xC3, "\u251C"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (path.substr(i, 2) == "\xC3\xA9") {  // é, code page 437 0x82
            cells.push_back("\u00E9");
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            cells.push_back(std::string(1, path[i]));
        } else {
            const auto it = glyphs.find(byte);
            EXPECT_NE(it, glyphs.end()) << "no glyph known for byte " << int(byte);
            cells.push_back(it == glyphs.end() ? "?" : it->second);
        }
    }
    return cells;
}

// The search panel's window (rows 7-14, columns 9-74) after the walk showed
// these paths: each after "\r\n", wrapping at the right edge, scrolling at
// the bottom.
void showPaths(ExpectedScreen& m, const std::vector<std::string>& paths) {
    constexpr int top = 7, left = 9, bottom = 14, right = 74;
    int row = top;
    const auto lineFeed = [&] {
        if (++row <= bottom) return;
        row = bottom;
        for (int r = top; r < bottom; ++r) {
            for (int c = left; c <= right; ++c)
                m.at(r, c) = m.at(r + 1, c);
        }
        for (int c = left; c <= right; ++c)
            m.at(bottom, c) = {" ", 15, 1};
    };
    // Each path takes a row at least: the last 16 fill the window.
    const std::size_t first = paths.size() > 16 ? paths.size() - 16 : 0;
    for (std::size_t i = first; i < paths.size(); ++i) {
        int column = left;
        lineFeed();
        for (const std::string& cell : cellsOf(paths[i])) {
            m.at(row, column) = {cell, 15, 1};
            if (++column > right) {
                column = left;
                lineFeed();
            }
        }
    }
}

// The screen during the walk.
ExpectedScreen walkScreen(const Expected& e) {
    ExpectedScreen m = mainScreen();
    paintSearchPanel(m, 74);
    showPaths(m, e.shown);
    return m;
}

// The summary screen; `outcome` is row 21's text.
ExpectedScreen summaryScreen(const Expected& e, const std::string& outcome,
                             const std::string& timeText) {
    ExpectedScreen m = walkScreen(e);
    paintSummary(m, grouped(e.matches), "RIVER", grouped(e.lines), grouped(e.files), outcome,
                 timeText);
    return m;
}

// The elapsed time the summary shows ("3 second(s)") on the terminal's row
// (22 unless the screen scrolled), or "" when that row holds none.
std::string shownTime(const VtermScreen& screen, int row = 22) {
    const std::string text = screen.rowText(row);
    const std::string label = "Total time : ";
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const std::size_t start = at + label.size();
    const std::string time = text.substr(start, text.find("  ", start) - start);
    const bool plausible = time.size() > 10 && time.ends_with(" second(s)") &&
                           time.find_first_not_of("0123456789") == time.size() - 10;
    return plausible ? time : "";
}

// ---------------------------------------------------------------------------
// Runs.

// Texts that may be long (a report of 100,000 files, paths of 100 KB): a
// failure shows where they part, not the whole of both.
testing::AssertionResult sameText(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    const std::size_t from = at > 80 ? at - 80 : 0;
    return testing::AssertionFailure()
           << "sizes " << got.size() << " and " << want.size() << ", parting at byte " << at
           << "\n  got  ..." << testing::PrintToString(got.substr(from, 160)) << "\n  want ..."
           << testing::PrintToString(want.substr(from, 160));
}

struct Sizes {
    int rows = 25;
    int columns = 80;
};

// Starts a current-directory search for "river" in *.txt and presses C at the
// prompt; null (after a failed expectation) when the prompt never came.
std::unique_ptr<PtySession> startSearch(const fs::path& dir, const fs::path& report,
                                        Sizes sizes = {}, PtyOptions options = {}) {
    options.arguments.insert(options.arguments.end(), {"river", "*.txt", report.string()});
    options.directory = dir.string();
    options.rows = sizes.rows;
    options.columns = sizes.columns;
    auto session = std::make_unique<PtySession>(options);
    const bool prompted = session->waitForText("(C)urrent directory");
    EXPECT_TRUE(prompted) << session->screen().text();
    if (!prompted) return nullptr;
    session->type("c");
    return session;
}

// A run that ended normally on a whole 80x25 screen: the exact report, the
// exact summary screen, and nothing of the terminal taken over.
// `scrolledBefore`: lines the emulator itself scrolled away (on a resize).
void expectCompleteRun(PtySession& session, const fs::path& report, const Expected& e,
                       int scrolledBefore = 0) {
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    EXPECT_TRUE(sameText(readFile(report), e.report()));
    const std::string time = shownTime(session.screen());
    ASSERT_NE(time, "") << session.screen().text();
    ExpectedScreen want = summaryScreen(e, "Output written to " + report.string(), time);
    want.cursor(24, 0);
    want.cursorVisible(true);
    EXPECT_EQ(differences(session.screen(), want), "");
    const VtermScreen& screen = session.screen();
    EXPECT_EQ(screen.title(), "");
    EXPECT_EQ(screen.bells(), 0);
    EXPECT_EQ(screen.scrolledLines(), scrolledBefore);
}

void runAndExpectComplete(const fs::path& dir, const fs::path& report, const Expected& e,
                          milliseconds timeout = defaultTimeout()) {
    const auto session = startSearch(dir, report);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForExit(timeout)) << session->screen().text();
    expectCompleteRun(*session, report, e);
}

// A file of `size` bytes that holds little more than holes: `head` at its
// start and `tail` at its end, NUL bytes between, no disk blocks for them.
void writeSparse(const fs::path& path, std::string_view head, std::uint64_t size,
                 std::string_view tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

// The modes a shell expects back: echo and line editing.
bool userModes(const termios& modes) {
    return (modes.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
}

// ---------------------------------------------------------------------------
// Hostile trees.

TEST(HostileTree, NamesWithControlBytesAndBadEncodingsShowAsGlyphsOnly) {
    const std::string names[] = {
        "\x1b]0;pwned\x07.txt",          // retitles the window
        "\x1b[2J.txt",                   // clears the screen
        "\x1b[31mred.txt",               // colours what follows
        "\x1b[1;1Hhome.txt",             // moves the cursor
        "bell\x07\x07.txt",              // rings
        "new\nline.txt",                 // starts a new line
        "carriage\rreturn.txt",          // goes back to the left edge
        "tab\there.txt",                 // a tab
        "bad\xff\xfe\x80.txt",           // not UTF-8 at all
        "half\xc3(.txt",                 // a broken UTF-8 sequence
        "caf\xc3\xa9.txt",               // good UTF-8
        "fmt%s%n%x.txt",                 // printf's conversions
        "wild*?.txt",                    // the pattern's wildcards
        std::string(251, 'n') + ".txt",  // 255 bytes, the longest name there is
    };
    // Each name alone, so that the final screen shows it whole; a name of a
    // directory also stands in the path of the file below it.
    for (const std::string& name : names) {
        for (const std::string& relative : {name, name.substr(0, name.size() - 4) + "/in.txt"}) {
            SCOPED_TRACE(testing::PrintToString(relative));
            TempTree tree;
            TempTree outside;
            tree.file(relative, "a river in " + name + " \x1b]0;x\x07\n");
            const Expected e = expectedWalk(tree.root());
            ASSERT_EQ(e.files, 1);
            runAndExpectComplete(tree.root(), outside.root() / "out.txt", e);
        }
    }
}

TEST(HostileTree, HundredThousandFilesInOneDirectory) {
    constexpr int kFiles = 100'000;
    TempTree tree;
    TempTree outside;
    const fs::path many = tree.directory("many");
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%06d.txt", i);
        const std::string content = i % 9973 == 0 ? "a river\n" : "a brook\n";
        const int fd = ::open((many / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    const Expected e = expectedWalk(tree.root());
    ASSERT_EQ(e.files, kFiles);
    ASSERT_EQ(e.matches, 11);
    runAndExpectComplete(tree.root(), outside.root() / "out.txt", e, longWait(60));
}

// The start of a command line that runs the program on a small stack (where
// prlimit is at hand): 64 KiB is many times what it needs, also under the
// sanitizers, so a walk that recursed per level would die of it long before a
// thousand levels.
std::vector<std::string> stackLimit() {
    if (!fs::exists("/usr/bin/prlimit")) return {};
    return {"/usr/bin/prlimit", "--stack=65536", "--"};
}

// The whole-file-system scope started in a directory whose path is longer
// than the system's limit, on a small tmpfs of its own in a private mount
// namespace: the walk still starts at that file system's root.
TEST(HostileTree, WholeFileSystemFromAWorkingDirectoryBeyondThePathLimit) {
    TempTree outside;
    const fs::path mountPoint = outside.directory("mnt");
    const fs::path report = outside.root() / "out.txt";
    const fs::path screen = outside.root() / "screen.txt";
    std::vector<std::string> names;
    std::string deep;
    for (int level = 0; level < 50; ++level) {
        names.push_back("d" + std::to_string(level) + std::string(97, 'x'));
        deep += "/" + names.back();
    }
    ASSERT_GT((mountPoint.string() + deep).size(), 5000u);

    const PrivateMountRun onTmpfs = onPrivateTmpfs(mountPoint.string(), "4m", [&] {
        std::ofstream(mountPoint / "top.txt") << "river at the top\n";
        // Down level by level: the system refuses the whole path at once.
        if (::chdir(mountPoint.c_str()) != 0) return false;
        for (const std::string& name : names) {
            if (::mkdir(name.c_str(), 0755) != 0 || ::chdir(name.c_str()) != 0) return false;
        }
        std::ofstream("bottom.txt") << "river at the bottom\n";
        PlainOptions options;
        options.arguments = {"river", "*.txt", report.string()};
        options.input = "a";
        const PlainResult result = runPlain(options, longWait(10));
        std::ofstream(screen) << result.output;
        return result.status == ExitStatus::exitCode(0);
    });
    if (!onTmpfs.mounted) GTEST_SKIP() << kNoPrivateMount;
    ASSERT_TRUE(onTmpfs.passed) << readFile(screen);
    Expected e = startExpected();
    expectScanned(e, mountPoint.string() + "/top.txt", "river at the top\n");
    expectScanned(e, mountPoint.string() + deep + "/bottom.txt", "river at the bottom\n");
    EXPECT_TRUE(sameText(readFile(report), e.report()));
    EXPECT_NE(readFile(screen).find(kShade + " 2 line(s) in 2 file(s) searched."),
              std::string::npos)
        << readFile(screen);
}

// Runs the program (under stackLimit()) without a terminal, keys from a file,
// and returns its exit status and peak resident memory (kilobytes) as wait4
// reports them.
std::pair<ExitStatus, long> runMeasured(const fs::path& dir, const fs::path& report,
                                        const fs::path& screenText) {
    TempTree keys;
    const fs::path keyFile = keys.file("keys", "c");
    std::vector<std::string> texts = stackLimit();
    texts.insert(texts.end(), {MIRVO_BINARY, "river", "*.txt", report.string()});
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int in = ::open(keyFile.c_str(), O_RDONLY);
        const int out = ::open(screenText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(null, 2);
        // Under AddressSanitizer freed memory waits in a quarantine: kept
        // small, the peak shows what the program itself holds.
        std::string asan = "quarantine_size_mb=4";
        if (const char* options = std::getenv("ASAN_OPTIONS")) asan = options + (":" + asan);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + longWait(60);
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            ADD_FAILURE() << "still running after " << longWait(60).count() << " ms";
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return {ExitStatus::fromWait(status), usage.ru_maxrss};
}

TEST(HostileTree, ThousandLevelsDeepBeyondThePathLimitOnASmallStack) {
    constexpr int kLevels = 1000;
    TempTree small;
    TempTree tree;
    TempTree outside;
    small.file("small.txt", "a river\n");
    // Names of 100 bytes, made level by level relative to the one above: the
    // system refuses paths this long whole.
    Expected e = startExpected();
    std::string shown = tree.root().string();
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= kLevels; ++level) {
        char number[16];
        std::snprintf(number, sizeof number, "level%04d", level);
        const std::string name = number + std::string(91, 'x');
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
        shown += "/" + name;
        if (level % 250 == 0) {
            const std::string content = "down here\nriver at level " + std::to_string(level) + "\n";
            const int file = ::openat(fd, "here.txt", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            ::close(file);
            expectScanned(e, shown + "/here.txt", content);
        }
    }
    ::close(fd);
    ASSERT_GT(e.shown.back().size(), 100'000u);

    PtyOptions options;
    const std::vector<std::string> limit = stackLimit();
    if (!limit.empty()) {
        options.program = limit[0];
        options.arguments.assign(limit.begin() + 1, limit.end());
        options.arguments.push_back(MIRVO_BINARY);
    }
    const fs::path report = outside.root() / "out.txt";
    const auto session = startSearch(tree.root(), report, {}, options);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForExit(longWait(30))) << session->screen().text();
    expectCompleteRun(*session, report, e);

    // Memory does not grow with depth times path length: a few MiB over a run
    // of one small file at most.
    const auto [smallStatus, smallPeak] =
        runMeasured(small.root(), outside.root() / "small-out.txt", outside.root() / "small.scr");
    ASSERT_EQ(smallStatus, ExitStatus::exitCode(0));
    const auto [deepStatus, deepPeak] =
        runMeasured(tree.root(), outside.root() / "deep-out.txt", outside.root() / "deep.scr");
    ASSERT_EQ(deepStatus, ExitStatus::exitCode(0));
    EXPECT_LE(deepPeak, smallPeak + (slowdown() > 1 ? 65536 : 8192))
        << "small run " << smallPeak << " KiB";
}

// Reads `size` bytes of a file at `offset`.
std::string readPart(const fs::path& path, std::uint64_t offset, std::size_t size) {
    std::string part(size, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, part.data(), size, static_cast<off_t>(offset));
    if (fd >= 0) ::close(fd);
    part.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return part;
}

TEST(HostileTree, GibibyteWithoutALineFeedInFlatMemory) {
    TempTree small;
    TempTree big;
    TempTree outside;
    small.file("small.txt", "a river\n");
    // One line of 2^30 bytes without a line feed: text at its start, NUL
    // bytes, and text at its end. It matches, and is written whole.
    constexpr std::uint64_t kSize = 1ull << 30;
    writeSparse(big.root() / "big.txt", "start river", kSize, "the end river");

    const auto [smallStatus, smallPeak] =
        runMeasured(small.root(), outside.root() / "small-out.txt", outside.root() / "small.scr");
    ASSERT_EQ(smallStatus, ExitStatus::exitCode(0));
    const fs::path report = outside.root() / "big-out.txt";
    const auto [bigStatus, bigPeak] = runMeasured(big.root(), report, outside.root() / "big.scr");
    ASSERT_EQ(bigStatus, ExitStatus::exitCode(0));

    // The line, once, after its number, without a line end.
    const std::string shown = big.root().string() + "/big.txt";
    const std::string records =
        "SEARCHING FOR : \"RIVER\" IN *.TXT\r\n\r\n\r\nLINE # ****************** " + shown +
        "\r\n\r\n     1 ";
    ASSERT_EQ(fs::file_size(report), records.size() + kSize);
    EXPECT_EQ(readPart(report, 0, records.size() + 11), records + "start river");
    EXPECT_EQ(readPart(report, records.size() + 11, 4096), std::string(4096, '\0'));
    EXPECT_EQ(readPart(report, records.size() + kSize - 4096 - 13, 4096 + 13),
              std::string(4096, '\0') + "the end river");
    fs::remove(report);
    const std::string screen = readFile(outside.root() / "big.scr");
    EXPECT_NE(screen.find(kShade + " 1 occurrence(s) of \"RIVER\" found."), std::string::npos)
        << screen;
    EXPECT_NE(screen.find(kShade + " 1 line(s) in 1 file(s) searched."), std::string::npos)
        << screen;
    // Memory stays flat: a few MiB over a run of one small file at most.
    EXPECT_LE(bigPeak, smallPeak + 4096) << "small run " << smallPeak << " KiB";
}

TEST(HostileTree, PipesSocketsAndLinkLoopsAreNeitherShownNorOpened) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    tree.file("sub/b.txt", "river b\n");
    // A pipe without a writer blocks whoever opens it to read.
    ASSERT_EQ(::mkfifo((tree.root() / "fifo.txt").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((tree.root() / "pipe").c_str(), 0644), 0);  // no extension
    ASSERT_EQ(::mkfifo((tree.root() / "sub" / "fifo.txt").c_str(), 0644), 0);
    makeSocket(tree.root() / "sock.txt");
    const std::pair<const char*, fs::path> links[] = {
        {"self.txt", "self.txt"},
        {"ping.txt", "pong.txt"},
        {"pong.txt", "ping.txt"},
        {"zero.txt", "/dev/zero"},
        {"tty.txt", "/dev/tty"},
        {"dangling.txt", "nowhere.txt"},
        {"elsewhere.txt", "/etc/hostname"},
    };
    for (const auto& [name, target] : links)
        fs::create_symlink(target, tree.root() / name);
    fs::create_directory_symlink("..", tree.root() / "up");
    fs::create_directory_symlink("/", tree.root() / "root");
    fs::create_directory_symlink(tree.root(), tree.root() / "sub" / "loop");
    fs::create_directory_symlink(tree.root() / "sub", tree.root() / "sub" / "again");

    Expected e = startExpected();
    expectScanned(e, tree.root().string() + "/a.txt", "a river\n");
    expectScanned(e, tree.root().string() + "/sub/b.txt", "river b\n");
    EXPECT_EQ(e.report(), expectedWalk(tree.root()).report());
    runAndExpectComplete(tree.root(), outside.root() / "out.txt", e);
}

TEST(HostileTree, DeviceNodesAreNeitherShownNorOpened) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    const struct {
        const char* name;
        mode_t type;
        unsigned major, minor;
    } nodes[] = {
        {"zero.txt", S_IFCHR, 1, 5},  // endless
        {"tty.txt", S_IFCHR, 5, 0},   // the controlling terminal
        {"random", S_IFCHR, 1, 8},    // no extension: listed for directories
        {"loop.txt", S_IFBLK, 7, 0},
    };
    for (const auto& node : nodes) {
        if (::mknod((tree.root() / node.name).c_str(), node.type | 0666,
                    makedev(node.major, node.minor)) != 0) {
            GTEST_SKIP() << "cannot make device nodes here (mknod needs CAP_MKNOD): "
                         << std::strerror(errno);
        }
    }
    Expected e = startExpected();
    expectScanned(e, tree.root().string() + "/a.txt", "a river\n");
    runAndExpectComplete(tree.root(), outside.root() / "out.txt", e);
}

// Whether a user without rights can be taken on here: root, with setpriv.
bool canRunUnprivileged() {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) return false;
    PlainOptions options;
    options.program = "/usr/bin/setpriv";
    options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"};
    return runPlain(options).status == ExitStatus::exitCode(0);
}

TEST(HostileTree, UnreadableFilesAndDirectories) {
    if (!canRunUnprivileged()) {
        GTEST_SKIP() << "cannot run the program without privileges here (needs root and "
                        "/usr/bin/setpriv): unreadable files cannot be made for root";
    }
    TempTree tree;
    TempTree outside;
    const std::string root = tree.root().string();
    tree.file("a.txt", "a river\n");
    tree.file("locked.txt", "river\n");
    tree.file("closed/in.txt", "river\n");
    tree.file("listonly/in.txt", "river\n");
    tree.file("enteronly/in.txt", "river\n");
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(outside.root(), fs::perms::all);
    fs::permissions(tree.root() / "locked.txt", fs::perms::none);
    fs::permissions(tree.root() / "closed", fs::perms::none);
    // Names can be read but nothing in it opened, or the other way round.
    fs::permissions(tree.root() / "listonly",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(tree.root() / "enteronly",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);

    Expected e = startExpected();
    for (const std::string& name : listingOrder(tree.root())) {
        if (name == "a.txt") expectScanned(e, root + "/a.txt", "a river\n");
        if (name == "locked.txt") expectUnableToOpen(e, root + "/locked.txt");
    }
    // "listonly" gives its file, listed but not opened; "closed" and
    // "enteronly" cannot be listed: each has its record in the walk's order.
    for (const std::string& name : listingOrder(tree.root())) {
        if (name == "closed" || name == "enteronly") expectUnlistable(e, root + "/" + name);
        if (name == "listonly") expectUnableToOpen(e, root + "/listonly/in.txt");
    }

    PtyOptions options;
    options.program = "/usr/bin/setpriv";
    options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", MIRVO_BINARY};
    const fs::path report = outside.root() / "out.txt";
    const auto session = startSearch(tree.root(), report, {}, options);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForExit()) << session->screen().text();
    expectCompleteRun(*session, report, e);
}

// ---------------------------------------------------------------------------
// Faults.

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

// ---------------------------------------------------------------------------
// Ends and stops imposed on a walk.

namespace mirvo::test {
namespace {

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
                                            bool jobControl = false) {
    PtyOptions options;
    options.jobControl = jobControl;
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

    // The screen stands, scrolled up a row for the cursor to leave it and a
    // row for the message: the prompt's row is now the top one.
    VtermScreen& screen = session->screen();
    EXPECT_NE(screen.rowText(0).find("(C)urrent directory and below"), std::string::npos)
        << screen.text();
    // The message and the row below it in the terminal's own colours.
    ExpectedScreen end;
    end.picture(23, {{"OUT OF MEMORY", ""}, {"", ""}}, {});
    end.cursor(24, 0);
    end.cursorVisible(true);
    EXPECT_EQ(differences(screen, end, 23, 2), "") << screen.text();
    EXPECT_EQ(screen.scrolledLines(), 2);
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
