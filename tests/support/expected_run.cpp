/*
 * Builds one record of an expected search and derives from it what a test compares: report text,
 * totals and screens. Data starts in startExpected, grows file by file through expectScanned,
 * either called directly or by the directory walk, and is then painted by walkScreen and, on top
 * of that, summaryScreen. On the live side, startSearch returns a session that has just been given
 * its key, and the caller must let it exit before expectCompleteRun compares it with the model.
 * The elapsed time is the one value read back from the real screen instead of predicted.
 */
#include "support/expected_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "support/temp_tree.h"
#include "support/text.h"

namespace mirvo::test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Dividing two durations gives a plain count, cut to a whole number: a default timeout of 12 s
// yields 2. Under 5 s it would yield 0, and longWait would then not wait at all.
int slowdown() {
    return static_cast<int>(defaultTimeout() / milliseconds(5000));
}
milliseconds longWait(int secondsNormally) {
    return milliseconds(1000 * secondsNormally * slowdown());
}

std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an inserted comma never shifts a position still to come: 1234567
    // gets one at 4, then at 1. Three digits or fewer start at 0 or below and stay as they are.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

Expected startExpected() {
    Expected e;
    e.add(referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n"));
    return e;
}

// Adds one entry each to `shown` and `reportAfter`, so an index means the same file in both. A
// file without matches still counts in the files and lines, and its `reportAfter` repeats the
// length before it.
void expectScanned(Expected& e, const std::string& shown, const ReferenceScan& scan) {
    e.shown.push_back(shown);
    ++e.files;
    e.lines += scan.lines;
    e.matches += static_cast<std::int64_t>(scan.matches.size());
    if (!scan.matches.empty()) {
        const std::string header = referenceCrLf("\nLINE # ****************** " + shown + "\n\n");
        // One record for each matching line, the file's header with the
        // first: the report never ends on a header alone.
        bool first = true;
        for (const auto& match : scan.matches) {
            ReferenceScan one;
            one.matches.push_back(match);
            // referenceRecords puts the header first.
            const std::string records = referenceRecords(shown, one);
            // Cuts by length alone, so the header built here must be exactly as long as the one
            // referenceRecords writes.
            e.add(first ? records : records.substr(header.size()));
            first = false;
        }
    }
    e.reportAfter.push_back(e.reportSize);
}

void expectScanned(Expected& e, const std::string& shown, std::string_view content) {
    expectScanned(e, shown, referenceScan("RIVER", referenceTextMode(content)));
}

namespace {

// One directory of expectedWalk's walk, and the directories below it.
void modelWalk(Expected& e, const fs::path& dir) {
    struct stat self {};
    ASSERT_EQ(::lstat(dir.c_str(), &self), 0) << dir;
    const std::vector<std::string> names = listingOrder(dir);
    for (const std::string& name : names) {
        struct stat st {};
        // lstat reports a link as a link, so one that points to a regular file fails S_ISREG and
        // is skipped.
        if (name[0] == '.' || ::lstat((dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        // The last dot decides: "a.b.txt" is searched, "a.txt.b" is not.
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || upper(name.substr(dot)) != ".TXT") continue;
        expectScanned(e, dir.string() + "/" + name, readFile(dir / name));
    }
    // A second pass over the same listing, because all files of a directory come before anything
    // below it.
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

}  // namespace

Expected expectedWalk(const fs::path& root) {
    Expected e = startExpected();
    modelWalk(e, root);
    return e;
}

namespace {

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
        // Must come before the glyph lookup: C3 followed by A9 is one cell, while C3 before
        // anything else falls through to its own glyph.
        if (path.substr(i, 2) == "\xC3\xA9") {  // é, code page 437 0x82
            cells.push_back("\u00E9");
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            cells.push_back(std::string(1, path[i]));
        } else {
            const auto it = glyphs.find(byte);
            EXPECT_NE(it, glyphs.end()) << "no glyph known for byte " << int(byte);
            // The placeholder keeps one cell per byte, so the rest of the path stays in its column
            // after the failure.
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
        // Goes downwards, so each row is copied before it is overwritten.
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
        // Comes before the text, so the first path lands on row 8 and row 7 starts out empty.
        lineFeed();
        for (const std::string& cell : cellsOf(paths[i])) {
            m.at(row, column) = {cell, 15, 1};
            // Wraps as soon as the last column is filled. A path of exactly 66 cells therefore
            // moves to a new row at once, and the next path's own line feed leaves an empty row
            // between them.
            if (++column > right) {
                column = left;
                lineFeed();
            }
        }
    }
}

}  // namespace

ExpectedScreen walkScreen(const Expected& e) {
    ExpectedScreen m = mainScreen();
    paintSearchPanel(m, 74);
    showPaths(m, e.shown);
    return m;
}

ExpectedScreen summaryScreen(const Expected& e, const std::string& outcome,
                             const std::string& timeText) {
    ExpectedScreen m = walkScreen(e);
    paintSummary(m, grouped(e.matches), "RIVER", grouped(e.lines), grouped(e.files), outcome,
                 timeText);
    return m;
}

std::string shownTime(const VtermScreen& screen, int row) {
    const std::string text = screen.rowText(row);
    const std::string label = "Total time : ";
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const std::size_t start = at + label.size();
    // With no double space after the time, the length is huge and substr stops at the end of the
    // row.
    const std::string time = text.substr(start, text.find("  ", start) - start);
    // The suffix is 10 characters long, so the first non-digit must sit at size - 10: "3
    // second(s)" has 11 characters and its first non-digit at 1.
    const bool plausible = time.size() > 10 && time.ends_with(" second(s)") &&
                           time.find_first_not_of("0123456789") == time.size() - 10;
    return plausible ? time : "";
}

testing::AssertionResult sameText(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    // `at` never exceeds the shorter text, so both substr calls stay in range. Parting at byte 200
    // shows bytes 120 to 279 of each.
    const std::size_t from = at > 80 ? at - 80 : 0;
    return testing::AssertionFailure()
           << "sizes " << got.size() << " and " << want.size() << ", parting at byte " << at
           << "\n  got  ..." << testing::PrintToString(got.substr(from, 160)) << "\n  want ..."
           << testing::PrintToString(want.substr(from, 160));
}

std::unique_ptr<PtySession> startSearch(const fs::path& dir, const fs::path& report, Sizes sizes,
                                        PtyOptions options) {
    // Appended after the caller's arguments, so a wrapper program and its options can come first.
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

void expectCompleteRun(PtySession& session, const fs::path& report, const Expected& e,
                       int scrolledBefore) {
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    EXPECT_TRUE(sameText(readFile(report), e.report()));
    const std::string time = shownTime(session.screen());
    ASSERT_NE(time, "") << session.screen().text();
    // Painting the time just read makes the comparison independent of how long the run took.
    ExpectedScreen want = summaryScreen(e, "Output written to " + report.string(), time);
    want.cursor(24, 0);
    want.cursorVisible(true);
    EXPECT_EQ(differences(session.screen(), want), "");
    const VtermScreen& screen = session.screen();
    EXPECT_EQ(screen.title(), "");
    EXPECT_EQ(screen.bells(), 0);
    EXPECT_EQ(screen.scrolledLines(), scrolledBefore);
}

void writeSparse(const fs::path& path, std::string_view head, std::uint64_t size,
                 std::string_view tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Extends the file without writing, which leaves the hole. `size` must cover head and tail
    // together: with 5, 100 and 3 bytes, the tail lands at 97.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

bool userModes(const termios& modes) {
    // Compares with the full mask, since a non-zero test would pass with only one of the two set.
    return (modes.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
}

}  // namespace mirvo::test
