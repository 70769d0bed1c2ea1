// Test labels: walks

#include "search/scanner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <random>

#include <unistd.h>

#include "platform/files/file_system.h"
#include "platform/files/forwarding_file_system.h"
#include "support/fault_file_system.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// Files larger than one read, so carriage returns, Ctrl-Z and pieces meet
// the borders between reads.
TEST(Scanner, ReadsLargeFilesInTextModeLikeThePlainModel) {
    TempTree tree;
    // The seed is fixed, so a round that fails comes up again with the same bytes when the same
    // build is rerun.
    std::mt19937 random(7);
    // Twelve equally likely bytes: an 'a' followed by 'b' or 'B' comes up about once in 72 pairs,
    // and an 'a' and 'b' parted by a carriage return match too once text mode has dropped it.
    const char alphabet[] = {'a', 'b', 'B', '\r', '\n', '\n', ' ', '\0', 'x', 'x', 'x', 'x'};
    for (int round = 0; round < 12; ++round) {
        std::string raw;
        const std::size_t size = std::uniform_int_distribution<std::size_t>(60000, 300000)(random);
        while (raw.size() < size) {
            if (random() % 500 == 0) {
                raw +=
                    std::string(std::uniform_int_distribution<std::size_t>(200, 2000)(random), 'y');
            } else {
                raw += alphabet[random() % sizeof alphabet];
            }
        }
        // Rounds 0, 3, 6 and 9 get a Ctrl-Z, and nothing after it may be counted or reported; the
        // other eight are read to their end. raw holds at least size bytes by now, so the index is
        // in range.
        if (round % 3 == 0)
            raw[std::uniform_int_distribution<std::size_t>(0, size - 1)(random)] = 26;
        const fs::path path = tree.file("f" + std::to_string(round) + ".txt", raw);
        const fs::path reportPath = tree.root() / ("r" + std::to_string(round));

        SearchState state;
        // Set before the Scanner is made, because its constructor hands lookFor to the
        // LineScanner, and in capitals, as SearchState keeps it.
        state.lookFor = "AB";
        ASSERT_EQ(state.report.open(posixFileSystem(), reportPath.c_str()),
                  ReportOpenResult::opened);
        Scanner scanner(state);
        InputFile file(posixFileSystem(), path.string());
        const std::int64_t count = scanner.scanFile("SHOWN", file);
        ASSERT_TRUE(state.report.close());

        // The model is given the whole file as one string, so it has no borders between reads to
        // get wrong.
        const ReferenceScan expected = referenceScan("AB", referenceTextMode(raw));
        EXPECT_EQ(count, static_cast<std::int64_t>(expected.matches.size())) << round;
        EXPECT_EQ(state.linesRead, expected.lines) << round;
        EXPECT_EQ(readFile(reportPath), referenceRecords("SHOWN", expected)) << round;
    }
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// Lines longer than what the scanner keeps are read again from the file for
// the report, through text mode again, from wherever they begin.
TEST(Scanner, WritesLongLinesWholeInTextMode) {
    const std::string mib(1 << 20, 'x');
    // A needle split by a carriage return across the first border between reads.
    const std::string split = std::string(inputBlockSize - 3, 'z') + "riv\rer" +
                              repeated(std::string(999, 'z') + "\r", 80) + "\n";
    // The CR LF case keeps raw and text offsets apart: 30000 short lines take 90000 bytes in the
    // file but 60000 after text mode, so reading again from a text offset would start in the wrong
    // place. In the blanks case the skipping must carry on from one read to the next, leaving just
    // "river". The Ctrl-Z case leaves a line of 70105 characters with no line feed, whose record
    // still has to be ended.
    const struct {
        const char* what;
        std::string raw;
    } cases[] = {
        {"a 1 MiB line matching at its start", "river" + mib + "\n"},
        {"a 1 MiB line matching at its end, without a line end", mib + "river"},
        {"a 1 MiB line that does not match, then one that does", mib + "\nriver\n"},
        {"CR LF lines before a long matching line",
         repeated("a\r\n", 30000) + std::string(100000, 'y') + "river\r\ntail\r\n"},
        {"carriage returns inside a long line, one in the needle", split},
        {"a Ctrl-Z inside a long line ends the line and the file",
         std::string(70000, 'q') + "river" + std::string(100, 'q') + "\x1A" + "more river\n"},
        {"leading blanks longer than a read", std::string(200000, ' ') + "\t river\n"},
        {"two long matching lines with NULs, in a row",
         repeated(std::string(70000, '\0') + "river\0\n", 2)},
    };
    TempTree tree;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = tree.file("f" + std::to_string(round) + ".txt", c.raw);
        const fs::path reportPath = tree.root() / ("r" + std::to_string(round++));
        SearchState state;
        state.lookFor = "RIVER";
        ASSERT_EQ(state.report.open(posixFileSystem(), reportPath.c_str()),
                  ReportOpenResult::opened);
        Scanner scanner(state);
        InputFile file(posixFileSystem(), path.string());
        const std::int64_t count = scanner.scanFile("SHOWN", file);
        ASSERT_TRUE(state.report.close());

        const ReferenceScan expected = referenceScan("RIVER", referenceTextMode(c.raw));
        // Without a match in the model, an empty report would pass and the case would test
        // nothing.
        ASSERT_FALSE(expected.matches.empty());
        EXPECT_EQ(count, static_cast<std::int64_t>(expected.matches.size()));
        EXPECT_EQ(state.linesRead, expected.lines);
        const std::string report = readFile(reportPath);
        const std::string want = referenceRecords("SHOWN", expected);
        // Sizes are compared first and the texts through EXPECT_TRUE, so that a failure does not
        // print two texts of up to a megabyte.
        EXPECT_EQ(report.size(), want.size());
        EXPECT_TRUE(report == want) << "the report differs from the model";
    }
}

// A line read again from the file is one record however many writes it
// takes: a write that fails inside it cuts the report back to before it.
TEST(Scanner, AWriteFailingInsideALongLineCutsTheReportBackToTheRecordBefore) {
    TempTree tree;
    const fs::path path =
        tree.file("f.txt", "river one\n" + std::string(300000, 'x') + "river\nriver three\n");
    const std::string before = "\r\nLINE # ****************** SHOWN\r\n\r\n     1 river one\r\n";
    // The long record opens with seven characters of number and space, so the failure falls inside
    // the number, right before the text, or within the run of 'x'.
    for (const std::size_t into :
         {std::size_t{1}, std::size_t{7}, std::size_t{100000}, std::size_t{299999}}) {
        SCOPED_TRACE("the write fails " + std::to_string(into) + " bytes into the long line");
        const fs::path reportPath = tree.root() / ("r" + std::to_string(into));
        SearchState state;
        state.lookFor = "RIVER";
        FaultFileSystem faults;
        ASSERT_EQ(state.report.open(faults, reportPath.c_str()), ReportOpenResult::opened);
        {
            // The limit is set once the report is open and leaves room for the first record whole
            // plus `into` bytes of the second.
            faults.limitRoom(before.size() + into, ENOSPC);
            Scanner scanner(state);
            InputFile file(faults, path.string());
            // Matches are counted as they are found, whether or not their records reach the
            // report, so all three count.
            EXPECT_EQ(scanner.scanFile("SHOWN", file), 3);
            EXPECT_FALSE(state.report.close());
        }
        // The third record is absent even where cutting back freed enough room for it: nothing is
        // written after a failure.
        EXPECT_EQ(readFile(reportPath), before);
    }
}

// A file whose reading fails keeps the records found before the failure,
// and its record after them says that the rest of it was not searched.
TEST(Scanner, AReadThatFailsPartWayGetsItsRecordAfterWhatWasFound) {
    TempTree tree;
    const std::string longLine = "river" + std::string(300000, 'x') + "\n";
    const fs::path path = tree.file("f.txt", "river one\nriver two\n" + longLine + "river four\n");
    const std::string header = "\r\nLINE # ****************** SHOWN\r\n\r\n";
    const std::string unableToRead = "\r\nUNABLE TO READ ********** SHOWN\r\n";
    const struct {
        const char* what;
        std::function<void(FaultFileSystem&)> fault;
        std::int64_t matches;
        std::int64_t lines;
        std::string report;
    } cases[] = {
        {"at once", [&](FaultFileSystem& f) { f.failReadAfter(path, 0, EIO); }, 0, 0, unableToRead},
        // The line being read when the reading failed is neither counted
        // nor matched.
        {"inside the second line", [&](FaultFileSystem& f) { f.failReadAfter(path, 14, EIO); }, 1,
         1, header + "     1 river one\r\n" + unableToRead},
        // The long line is read again for its record: that read fails, and
        // the record holds what was read again of it, nothing.
        {"when the long line is read again",
         [&](FaultFileSystem& f) { f.failReadingAgain(path, EIO); }, 4, 4,
         header + "     1 river one\r\n     2 river two\r\n     3 \r\n     4 river four\r\n" +
             unableToRead},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path reportPath = tree.root() / ("r" + std::to_string(++run));
        SearchState state;
        state.lookFor = "RIVER";
        FaultFileSystem faults;
        ASSERT_EQ(state.report.open(faults, reportPath.c_str()), ReportOpenResult::opened);
        c.fault(faults);
        {
            Scanner scanner(state);
            InputFile file(faults, path.string());
            EXPECT_EQ(scanner.scanFile("SHOWN", file), c.matches);
        }
        ASSERT_TRUE(state.report.close());
        EXPECT_EQ(state.filesSearched, 1);
        EXPECT_EQ(state.linesRead, c.lines);
        EXPECT_EQ(readFile(reportPath), c.report);
    }
}

// Counts the bytes its reads return.
class CountingReads final : public ForwardingFileSystem {
  public:
    CountingReads() : ForwardingFileSystem(posixFileSystem()) {}
    std::ptrdiff_t read(int fd, char* buffer, std::size_t size) override {
        const std::ptrdiff_t n = ForwardingFileSystem::read(fd, buffer, size);
        if (n > 0) bytes += static_cast<std::uint64_t>(n);
        return n;
    }
    std::uint64_t bytes = 0;
};

// Keeps what a worker keeps: no line too long to hold.
class KeepingShortLines final : public ScanSink {
  public:
    void onMatch(std::int64_t, std::string_view) override { ++matches; }
    void onLongMatch(std::int64_t, const LongLine&) override { ++longMatches; }
    bool takesLongLines() const override { return false; }
    int matches = 0;
    int longMatches = 0;
};

// A reader that keeps no long line stops at the block where a line is known
// to match and to be too long to keep, however much of the file is left:
// whoever takes the file then reads it again.
TEST(Scanner, AReaderThatKeepsNoLongLinesStopsWhereOneIsKnown) {
    const std::string mib(1 << 20, 'x');
    const std::uint64_t twoBlocks = 2 * inputBlockSize;
    const struct {
        const char* what;
        std::string raw;
        ReadEnd end;
        int matches;
        std::uint64_t mostRead;  // bytes read at most
    } cases[] = {
        {"a long line matching at its start", "river" + mib + mib + "\nriver\n", ReadEnd::givenUp,
         0, keptLineLimit + twoBlocks},
        {"a match far into a long line", mib + "river" + mib + "\n", ReadEnd::givenUp, 0,
         mib.size() + twoBlocks},
        {"a long line that does not match, then one that does", mib + "\nriver\n", ReadEnd::whole,
         1, mib.size() + 7},
        {"a long matching line at the end, without a line end", "short\n" + mib + "river",
         ReadEnd::givenUp, 0, mib.size() + 11},
    };
    TempTree tree;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = tree.file("f" + std::to_string(round++) + ".txt", c.raw);
        CountingReads reads;
        InputFile file(reads, path.string());
        LineScanner lines("RIVER");
        KeepingShortLines sink;
        EXPECT_EQ(readThrough(file, lines, sink), c.end);
        EXPECT_EQ(sink.matches, c.matches);
        EXPECT_EQ(sink.longMatches, 0);
        EXPECT_LE(reads.bytes, c.mostRead);
    }
}

// A file's header is one record with its first matching line: a run cut
// short between them (a signal's flush) leaves neither in the report.
TEST(Scanner, AFileHeaderReachesTheReportOnlyWithItsFirstMatchingLine) {
    TempTree tree;
    const fs::path reportPath = tree.root() / "report";
    static std::int64_t now = 0;
    ReportFile report([] { return now; });
    ASSERT_EQ(report.open(posixFileSystem(), reportPath.c_str()), ReportOpenResult::opened);
    writeFileHeader(report, "SHOWN");
    now += 5000;
    report.flushIfDue();
    report.flush();
    EXPECT_EQ(readFile(reportPath), "");
    writeFileHeader(report, "SHOWN");
    report.writeMatchLine(7, "river\n");
    report.flush();
    EXPECT_EQ(readFile(reportPath), "\r\nLINE # ****************** SHOWN\r\n\r\n     7 river\r\n");
    EXPECT_TRUE(report.close());
}

TEST(Scanner, AFileThatCannotBeOpenedGetsItsRecord) {
    TempTree tree;
    const fs::path reportPath = tree.root() / "report";
    SearchState state;
    state.lookFor = "X";
    ASSERT_EQ(state.report.open(posixFileSystem(), reportPath.c_str()), ReportOpenResult::opened);
    Scanner scanner(state);
    InputFile missing(posixFileSystem(), (tree.root() / "missing.txt").string());
    // A directory exists but cannot be read as a file, so it must end up like the missing one.
    InputFile directory(posixFileSystem(), tree.root().string());
    EXPECT_EQ(scanner.scanFile("/w/MISSING.TXT", missing), 0);
    EXPECT_EQ(scanner.scanFile("/w/DIR.TXT", directory), 0);
    // scanFile returns before countLines for these, so the line total stays untouched.
    EXPECT_EQ(state.linesRead, 0);
    ASSERT_TRUE(state.report.close());
    EXPECT_EQ(readFile(reportPath),
              "\r\nUNABLE TO OPEN ********** /w/MISSING.TXT\r\n"
              "\r\nUNABLE TO OPEN ********** /w/DIR.TXT\r\n");
}

TEST(Scanner, SkipBlanksLeavesOtherCharacters) {
    // Only blanks in front go; the one at the end stays.
    EXPECT_EQ(skipBlanks(" \t x "), "x ");
    // The empty result matters to long lines: it tells writeAgain that the line's text has not
    // begun yet, so it goes on skipping in the next read.
    EXPECT_EQ(skipBlanks(" \t "), "");
    EXPECT_EQ(skipBlanks("\fx"), "\fx");
    EXPECT_EQ(skipBlanks(""), "");
}

}  // namespace
}  // namespace mirvo
