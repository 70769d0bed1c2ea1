#pragma once
// The end-to-end tests' expected run of a current-directory search for
// "river" in *.txt: the paths the walk shows, the report record by record
// and the totals, modelled from the tree itself; the screens during the walk
// and at the summary; and the real binary started on such a tree in a
// pseudo-terminal and checked against them.

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected_screen.h"
#include "support/pty_session.h"
#include "support/reference_scan.h"
#include "support/vterm_screen.h"

namespace mirvo::test {

// The shade block that starts the summary's lines.
inline const std::string kShade = "\u2592";

// Waits are longer under sanitizers; so is everything the program does.
int slowdown();
std::chrono::milliseconds longWait(int secondsNormally);

// A count as the summary shows it: 1,234,567.
std::string grouped(std::int64_t n);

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

// The run before any file: the report's header record.
Expected startExpected();

// A file the walk shows and searches, shown as `shown`.
void expectScanned(Expected& e, const std::string& shown, const ReferenceScan& scan);
void expectScanned(Expected& e, const std::string& shown, std::string_view content);

// A current-directory walk of `root` for *.txt as the program's rules describe
// it: per directory, in the system's order, the regular visible files whose
// extension is TXT (any case), then the visible directories whose names have
// no dot and that lie on the same device; links, pipes, sockets and devices
// are neither listed nor followed.
Expected expectedWalk(const std::filesystem::path& root);

// ---------------------------------------------------------------------------
// The expected screen.

// The screen during the walk.
ExpectedScreen walkScreen(const Expected& e);

// The summary screen; `outcome` is row 21's text.
ExpectedScreen summaryScreen(const Expected& e, const std::string& outcome,
                             const std::string& timeText);

// The elapsed time the summary shows ("3 second(s)") on the terminal's row
// (22 unless the screen scrolled), or "" when that row holds none.
std::string shownTime(const VtermScreen& screen, int row = 22);

// ---------------------------------------------------------------------------
// Runs.

// Texts that may be long (a report of 100,000 files, paths of 100 KB): a
// failure shows where they part, not the whole of both.
testing::AssertionResult sameText(const std::string& got, const std::string& want);

struct Sizes {
    int rows = 25;
    int columns = 80;
};

// Starts a current-directory search for "river" in *.txt and presses C at the
// prompt; null (after a failed expectation) when the prompt never came.
std::unique_ptr<PtySession> startSearch(const std::filesystem::path& dir,
                                        const std::filesystem::path& report, Sizes sizes = {},
                                        PtyOptions options = {});

// A run that ended normally on a whole 80x25 screen: the exact report, the
// exact summary screen, and nothing of the terminal taken over.
// `scrolledBefore`: lines the emulator itself scrolled away (on a resize).
void expectCompleteRun(PtySession& session, const std::filesystem::path& report, const Expected& e,
                       int scrolledBefore = 0);

// A file of `size` bytes that holds little more than holes: `head` at its
// start and `tail` at its end, NUL bytes between, no disk blocks for them.
void writeSparse(const std::filesystem::path& path, std::string_view head, std::uint64_t size,
                 std::string_view tail);

// The modes a shell expects back: echo and line editing.
bool userModes(const termios& modes);

}  // namespace mirvo::test
