// Test labels: walks
// Loops: a directory that is one the walk is in already or one above it (a
// bind mount of an ancestor, made here by the fault-injecting file system,
// so as any user) is not entered and has no record; a directory that stands
// for another one beside it is walked like any other.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "support/fault_file_system.h"
#include "support/temp_tree.h"
#include "support/walk_run.h"
#include "support/worker_counts.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// The paths of a report's records, sorted.
std::vector<std::string> recordPaths(const std::string& report) {
    std::vector<std::string> paths;
    std::istringstream lines(report);
    const std::string mark = "LINE # ****************** ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(mark, 0) != 0) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        paths.push_back(line.substr(mark.size()));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(WalkerLoops, ADirectoryThatIsALevelAboveIsNotEntered) {
    TempTree tree;
    tree.file("f.txt", "river at the top\n");
    tree.file("a/g.txt", "river in a\n");
    tree.file("c/h.txt", "river in c\n");
    tree.directory("a/top");    // the walk's root
    tree.directory("a/self");   // a itself
    tree.directory("a/b/up");   // a, two levels up
    tree.directory("a/other");  // c: beside the walk, not above it
    const std::string root = tree.root().string();
    // Each once, c's file also through a/other.
    std::vector<std::string> expected = {root + "/f.txt", root + "/a/g.txt", root + "/c/h.txt",
                                         root + "/a/other/h.txt"};
    std::sort(expected.begin(), expected.end());
    TempTree outside;

    for (const int workers : workerCounts) {
        FaultFileSystem faults;
        // Every directory looked at as it is listed, as where something is
        // mounted on it; ten times each at most, so that a walk that goes
        // round still ends.
        faults.listInexactly();
        faults.bindDirectory(tree.root(), tree.root() / "a" / "top", 10);
        faults.bindDirectory(tree.root() / "a", tree.root() / "a" / "self", 10);
        faults.bindDirectory(tree.root() / "a", tree.root() / "a" / "b" / "up", 10);
        faults.bindDirectory(tree.root() / "c", tree.root() / "a" / "other", 10);
        const WalkRun run =
            walkOnce(root, "river", "*.txt", outside.root() / "r", withWorkers(workers, &faults));
        EXPECT_EQ(recordPaths(run.report), expected) << workersName(workers) << "\n" << run.report;
        EXPECT_EQ(run.totals, (Totals{4, 4, 4})) << workersName(workers);
    }
}

// Nor is such a directory listed ahead of the walk: the workers that list
// ahead would otherwise go round the loop until every place ahead was taken
// (and the fixture's opens of a bound directory are counted, as a mount's
// would cost).
TEST(WalkerLoops, ADirectoryThatIsALevelAboveIsNotListedAheadEither) {
    TempTree tree;
    tree.file("f.txt", "river at the top\n");
    tree.file("a/b/g.txt", "river in b\n");
    tree.directory("a/b/up");     // a, two levels up
    tree.directory("a/b/c/top");  // the walk's root, four levels up
    const std::string root = tree.root().string();
    TempTree outside;
    for (const int workers : workerCounts) {
        FaultFileSystem faults;
        faults.listInexactly();
        faults.bindDirectory(tree.root() / "a", tree.root() / "a" / "b" / "up");
        faults.bindDirectory(tree.root(), tree.root() / "a" / "b" / "c" / "top");
        const WalkRun run =
            walkOnce(root, "river", "*.txt", outside.root() / "r", withWorkers(workers, &faults));
        EXPECT_EQ(recordPaths(run.report),
                  (std::vector<std::string>{root + "/a/b/g.txt", root + "/f.txt"}))
            << workersName(workers);
        // The walk never opens them; a worker lists at most each one once,
        // where the walk listed the directory above it itself and so knew
        // nothing above that.
        EXPECT_LE(faults.boundOpens(tree.root() / "a" / "b" / "up"), 1) << workersName(workers);
        EXPECT_LE(faults.boundOpens(tree.root() / "a" / "b" / "c" / "top"), 1)
            << workersName(workers);
    }
}

}  // namespace
}  // namespace mirvo
