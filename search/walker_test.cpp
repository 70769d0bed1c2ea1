// Test labels: walks

#include "search/walker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "platform/files/file_system.h"
#include "platform/files/worker_thread.h"
#include "search/scanner.h"
#include "support/fault_file_system.h"
#include "support/hard_cases.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"
#include "support/text.h"
#include "support/walk_run.h"
#include "support/worker_counts.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// The walk with no worker, and with one, two and eight: every count must
// give the same report and totals.
WalkRun walk(const fs::path& dir, std::string_view lookFor, std::string_view fileSpec,
             const fs::path& report) {
    WalkRun alone;
    for (const int workers : workerCounts) {
        const WalkRun run = walkOnce(dir.string(), lookFor, fileSpec, report, withWorkers(workers));
        if (workers == 0) {
            alone = run;
            continue;
        }
        EXPECT_EQ(run.report, alone.report) << "the report differs with " << workersName(workers);
        EXPECT_EQ(run.totals, alone.totals) << "the totals differ with " << workersName(workers);
    }
    return alone;
}

// What the report holds for one scanned file, from the plain model.
std::string expectedRecords(const std::string& shown, std::string_view lookFor,
                            std::string_view content, Totals& totals) {
    const ReferenceScan scan =
        referenceScan(upper(std::string(lookFor)), referenceTextMode(content));
    totals.files += 1;
    totals.lines += scan.lines;
    totals.matches += static_cast<std::int64_t>(scan.matches.size());
    return referenceRecords(shown, scan);
}

TEST(Walker, ScansTheHardCasesAndSkipsWhatIsNotAPlainVisibleFile) {
    TempTree tree;
    TempTree outside;
    std::map<std::string, std::string> scanned = hardCaseFiles();
    plantHardCaseTree(tree);
    ASSERT_TRUE(fs::is_fifo(tree.root() / "fifo.txt"));
    tree.file("notes.md", "river\n");
    // Its path holds the report's name: it is searched all the same.
    scanned["about.txt"] = "river about\n";
    tree.file("about.txt", scanned["about.txt"]);
    tree.file(outside.root().string() + "/target.txt", "river\n");
    fs::create_symlink(outside.root() / "target.txt", tree.root() / "outside.txt");
    fs::create_directory_symlink(tree.root(), tree.root() / "sub" / "loop");

    const fs::path report = outside.root() / "out.txt";
    // The report under another name in the tree: recognised as itself.
    std::ofstream(report).close();
    fs::create_hard_link(report, tree.root() / "sub" / "copy.txt");

    // The expected report, in the order the system lists each directory.
    Totals totals;
    std::string expected = referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n");
    const std::function<void(const fs::path&, const std::string&)> expectDir =
        [&](const fs::path& dir, const std::string& rel) {
            for (const std::string& name : listingOrder(dir)) {
                const auto it = scanned.find(rel + name);
                if (it != scanned.end()) {
                    expected +=
                        expectedRecords(dir.string() + "/" + name, "river", it->second, totals);
                }
            }
            for (const std::string& name : listingOrder(dir)) {
                if (name == "sub" || name == "more") expectDir(dir / name, rel + name + "/");
            }
        };
    expectDir(tree.root(), "");

    const auto [got, gotTotals, walkCounts] = walk(tree.root(), "river", "*.txt", report);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(gotTotals, totals);
}

TEST(Walker, WritesTheRiverExampleWithAFileThatCannotBeOpened) {
    TempTree tree;
    TempTree outside;
    std::string trip;
    for (int line = 1; line <= 150; ++line) {
        if (line == 12) {
            trip += "We crossed the river at dawn.\r\n";
        } else if (line == 140) {
            trip += "\tThe River Inn was closed.\r\n";
        } else {
            trip += "Nothing here.\r\n";
        }
    }
    tree.file("TRIP.TXT", trip);
    const fs::path locked = tree.file("LOCKED.TXT", "river\n");
    fs::permissions(locked, fs::perms::none);
    fs::permissions(tree.root(), fs::perms::all);
    fs::permissions(outside.root(), fs::perms::all);
    const fs::path report = outside.root() / "report.txt";

    // Root reads everything: the walk runs in a child without privileges.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        if (::access(locked.c_str(), R_OK) == 0) ::_exit(4);
        const auto result = walk(tree.root(), "river", "*.txt", report);
        ::_exit(result.totals == Totals{2, 150, 2} ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4)) {
        GTEST_SKIP() << "cannot make a file unreadable here (no unprivileged user)";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wrong totals";

    const std::string root = tree.root().string();
    std::string expected = "SEARCHING FOR : \"RIVER\" IN *.TXT\r\n\r\n";
    for (const std::string& name : listingOrder(tree.root())) {
        if (name == "TRIP.TXT") {
            expected += "\r\nLINE # ****************** " + root +
                        "/TRIP.TXT\r\n\r\n"
                        "    12 We crossed the river at dawn.\r\n"
                        "   140 The River Inn was closed.\r\n";
        } else {
            expected += "\r\nUNABLE TO OPEN ********** " + root + "/LOCKED.TXT\r\n";
        }
    }
    EXPECT_EQ(readFile(report), expected);
}

// Only the report itself is skipped, under whatever name the walk reaches it;
// a file whose path merely holds the report's name is searched.
TEST(Walker, SkipsOnlyTheReportItself) {
    const struct {
        const char* report;
        const char* link;  // another name of the report, in the tree
    } runs[] = {{"out.txt", "sub/copy.txt"}, {"t", "sub/t.txt"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.report);
        TempTree tree;
        tree.file("about.txt", "river about\n");
        tree.file("sub/OUT.TXT", "river out\n");
        tree.file("keep.txt", "river keep\n");
        const fs::path report = tree.root() / run.report;
        std::ofstream(report).close();
        fs::create_hard_link(report, tree.root() / run.link);

        Totals totals;
        std::string expected = referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n");
        for (const fs::path& dir : {tree.root(), tree.root() / "sub"}) {
            for (const std::string& name : listingOrder(dir)) {
                const fs::path file = dir / name;
                if (fs::is_directory(file) || fs::equivalent(file, report)) continue;
                if (!name.ends_with(".txt") && !name.ends_with(".TXT")) continue;
                expected += expectedRecords(file.string(), "river", readFile(file), totals);
            }
        }
        ASSERT_EQ(totals.files, 3);
        const auto [got, gotTotals, walkCounts] = walk(tree.root(), "river", "*.TXT", report);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(gotTotals, totals);
    }
}

TEST(Walker, FindsFilesBeyondThePathLengthLimit) {
    TempTree tree;
    TempTree outside;
    std::string relative;
    for (int level = 0; level < 300; ++level)
        relative += "directory_level_" + std::to_string(level) + "/";
    ASSERT_GT((tree.root() / relative).string().size(), 4096u);
    // Made step by step: the system refuses the whole path at once.
    const fs::path start = fs::current_path();
    ASSERT_EQ(::chdir(tree.root().c_str()), 0);
    for (int level = 0; level < 300; ++level) {
        const std::string name = "directory_level_" + std::to_string(level);
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(name.c_str()), 0);
    }
    std::ofstream("bottom.txt") << "deep river\n";
    fs::current_path(start);

    const auto [got, totals, walkCounts] =
        walk(tree.root(), "river", "*.txt", outside.root() / "r.txt");
    EXPECT_EQ(totals, (Totals{1, 1, 1}));
    EXPECT_NE(got.find(relative + "bottom.txt\r\n\r\n     1 deep river\r\n"), std::string::npos);
}

TEST(Walker, UsesADirectoryInThePatternAsTyped) {
    TempTree tree;
    TempTree outside;
    tree.file("Src/a.c", "river\n");
    tree.file("Src/b.h", "river\n");
    tree.file("other/Src/c.c", "river\n");
    tree.file("SRC/d.c", "river\n");
    const auto [got, totals, walkCounts] =
        walk(tree.root(), "river", "Src/*.c", outside.root() / "r.txt");
    EXPECT_EQ(totals, (Totals{2, 2, 2}));
    EXPECT_NE(got.find(tree.root().string() + "/Src/a.c\r\n"), std::string::npos);
    EXPECT_NE(got.find(tree.root().string() + "/other/Src/c.c\r\n"), std::string::npos);
}

// A line too long to keep is read again from the file when it is written. A
// file changed in place since it was read gives what it holds now, up to the
// line's end, and the line end the line had; a file replaced since is still
// the one read, which the walk holds open.
TEST(Walker, ALongLineChangedBeforeItIsReadAgainIsWrittenAsItNowStands) {
    const std::string longLine = std::string(100000, 'x') + "river";
    const struct {
        const char* what;
        std::string now;  // what the file holds when the line is read again
        bool replaced;    // a new file under the old name
        std::string record;
    } cases[] = {
        {"unchanged", longLine + "\nend river\n", false, longLine + "\r\n"},
        {"shorter, with an earlier line end", "short river\nrest", false, "short river\r\n"},
        {"longer, without a line end", std::string(300000, 'y'), false,
         std::string(longLine.size(), 'y') + "\r\n"},
        {"emptied", "", false, "\r\n"},
        {"replaced", "new river\n", true, longLine + "\r\n"},
    };
    for (const auto& c : cases) {
        for (const int workers : workerCounts) {
            SCOPED_TRACE(std::string(c.what) + ", " + workersName(workers));
            TempTree tree;
            TempTree outside;
            const fs::path file = tree.file("long.txt", longLine + "\nend river\n");
            FaultFileSystem faults;
            faults.beforeReadingAgain(file, [&] {
                if (c.replaced) {
                    tree.file("new.tmp", c.now);
                    fs::rename(tree.root() / "new.tmp", file);
                } else {
                    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.now;
                }
            });
            const auto [got, totals, walkCounts] =
                walkOnce(tree.root().string(), "river", "*.txt", outside.root() / "r.txt",
                         withWorkers(workers, &faults));
            EXPECT_EQ(totals, (Totals{1, 2, 2}));
            EXPECT_TRUE(got ==
                        "SEARCHING FOR : \"RIVER\" IN *.TXT\r\n\r\n\r\nLINE # ****************** " +
                            file.string() + "\r\n\r\n     1 " + c.record + "     2 end river\r\n")
                << got.substr(0, 200);
        }
    }
}

// What the workers leave to the walk, and a window that fills: the report is
// the plain model's whatever the workers, and the walk takes back each file
// in its turn.
TEST(Walker, FilesTheWorkersLeaveToTheWalkAndAFullWindowKeepTheWalksOrder) {
    TempTree tree;
    TempTree outside;
    std::string many;  // more matching lines than a worker keeps for one file
    for (int i = 0; i < 3000; ++i)
        many += "river line " + std::to_string(i) + "\n";
    // Large, with a long line that does not match: a worker scans it whole.
    std::string large = "river at the start\n";
    large += std::string(5 * 1024 * 1024, 'x') + "\nriver at the end\n";
    const std::map<std::string, std::string> special = {
        {"many.txt", many},
        {"large.txt", large},
        {"long.txt", std::string(200000, 'y') + " river\n"},  // a line too long to keep
    };
    std::map<fs::path, std::string> planted;
    for (const auto& [name, content] : special)
        planted[tree.file("wide/" + name, content)] = content;
    // More files in one directory than the window holds, then a few
    // directories with one file each.
    for (int i = 0; i < 700; ++i) {
        const std::string content = i % 7 == 0 ? "river " + std::to_string(i) + "\n" : "sea\n";
        planted[tree.file("wide/f" + std::to_string(i) + ".txt", content)] = content;
    }
    for (int i = 0; i < 5; ++i)
        planted[tree.file("wide/d" + std::to_string(i) + "/g.txt", "river g\n")] = "river g\n";
    Totals totals;
    std::string expected = referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n");
    const fs::path wide = tree.root() / "wide";
    for (const std::string& name : listingOrder(wide)) {
        if (name.ends_with(".txt"))
            expected +=
                expectedRecords((wide / name).string(), "river", planted[wide / name], totals);
    }
    for (const std::string& name : listingOrder(wide)) {
        if (name.starts_with("d")) {
            const fs::path file = wide / name / "g.txt";
            expected += expectedRecords(file.string(), "river", planted[file], totals);
        }
    }
    for (const int workers : workerCounts) {
        SCOPED_TRACE(workersName(workers));
        const WalkRun run = walkOnce(tree.root().string(), "river", "*.txt",
                                     outside.root() / "r.txt", withWorkers(workers));
        EXPECT_TRUE(run.report == expected) << "the report differs from the model";
        EXPECT_EQ(run.totals, totals);
        const WalkCounts& counts = run.counts;
        EXPECT_EQ(counts.workers, workers);
        if (workers == 0) continue;
        EXPECT_EQ(counts.handedOver, 708u);
        // The many matches and the long matching line at least were left
        // to the walk.
        EXPECT_LE(counts.scannedAway, 706u);
    }
}

// A worker the system will not start is done without: the walk goes on with
// those it has, down to none, and gives the same report.
TEST(Walker, WorkersThatCannotStartAreDoneWithout) {
    TempTree tree;
    TempTree outside;
    for (int i = 0; i < 40; ++i)
        tree.file("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
                  "river " + std::to_string(i) + "\nsea\n");
    const WalkRun alone = [&] {
        return walkOnce(tree.root().string(), "river", "*.txt", outside.root() / "r.txt",
                        withWorkers(0));
    }();
    ASSERT_EQ(alone.totals.files, 40);
    for (const int failing : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(failing) + " of 8 fail to start");
        FaultFileSystem faults;
        faults.failThreadStarts(failing);
        WalkOptions options = withWorkers(8);
        options.fileSystem = &faults;
        const WalkRun run =
            walkOnce(tree.root().string(), "river", "*.txt", outside.root() / "r.txt", options);
        EXPECT_EQ(run.counts.workers, 8 - failing);
        EXPECT_EQ(run.report, alone.report);
        EXPECT_EQ(run.totals, alone.totals);
    }
}

}  // namespace
}  // namespace mirvo
