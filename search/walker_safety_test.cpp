// Test labels: walks

// The walk in a tree that others can write to: links in the pattern's
// directory part, directories swapped for links while the walk runs, a low
// limit on open files, and trees far deeper than the system's path limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "search/listing.h"
#include "search/scanner.h"
#include "search/walker.h"
#include "support/descriptors.h"
#include "support/fault_file_system.h"
#include "support/private_mount.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"
#include "support/text.h"
#include "support/walk_run.h"
#include "support/worker_counts.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// The plain model: what the report holds for the files given by their shown
// paths, each scanned as it stands.
struct Expected {
    std::string report = referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n");
    Totals totals;

    void add(const std::string& shown, const fs::path& real) {
        const ReferenceScan scan = referenceScan("RIVER", referenceTextMode(readFile(real)));
        totals.files += 1;
        totals.lines += scan.lines;
        totals.matches += static_cast<std::int64_t>(scan.matches.size());
        report += referenceRecords(shown, scan);
    }
};

// The walk's order over a tree as it stands: each directory's *.txt files,
// then each subdirectory whose name has no extension, in the order the system
// lists them; `skip` leaves a subdirectory out.
void expectTree(const fs::path& dir, Expected& e,
                const std::function<bool(const fs::path&)>& skip = {}) {
    const std::vector<std::string> names = listingOrder(dir);
    for (const std::string& name : names) {
        if (name.front() != '.' && name.ends_with(".txt") &&
            fs::is_regular_file(fs::symlink_status(dir / name)))
            e.add((dir / name).string(), dir / name);
    }
    for (const std::string& name : names) {
        if (name.front() == '.' || name.find('.') != std::string::npos) continue;
        if (!fs::is_directory(fs::symlink_status(dir / name))) continue;
        if (skip && skip(dir / name)) continue;
        expectTree(dir / name, e, skip);
    }
}

using test::withDescriptorLimit;

TEST(WalkerSafety, APatternsDirectoryPartFollowsNoLinkAndKeepsDotsOrdinary) {
    // The walk starts in r; x lies beside it, outside the walk but on the
    // same file system.
    TempTree tree;
    TempTree outside;
    const fs::path r = tree.root() / "r";
    tree.file("r/a.c", "river a\n");
    tree.file("r/sub/b.c", "river b\n");
    tree.file("r/sub/deep/c.c", "river c\n");
    tree.file("x/e.c", "river e\n");
    tree.file("x/sub/f.c", "river f outside\n");
    fs::create_directory_symlink(tree.root() / "x", r / "lnk");
    fs::create_directory_symlink(tree.root() / "x", r / "sub" / "lnk2");
    const std::string top = r.string() + "/";
    const struct {
        const char* fileSpec;
        std::vector<std::string> shown;  // below r, in the walk's order
    } cases[] = {
        {"lnk/*.c", {}},
        {"lnk/sub/*.c", {}},
        {"lnk2/*.c", {}},
        {"sub/lnk2/*.c", {}},
        {"lnk/../r/*.c", {}},
        {"../x/*.c", {"../x/e.c"}},
        {"../x/sub/*.c", {"../x/sub/f.c"}},
        {"sub/../sub/*.c", {"sub/../sub/b.c"}},
        {"./*.c", {"./a.c", "sub/./b.c", "sub/deep/./c.c"}},
        {".//deep/*.c", {"sub/.//deep/c.c"}},
        {"deep/*.c", {"sub/deep/c.c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileSpec);
        Expected e;
        e.report = referenceCrLf("SEARCHING FOR : \"RIVER\" IN " + upper(c.fileSpec) + "\n\n");
        for (const std::string& shown : c.shown)
            e.add(top + shown, r / shown);
        for (const int workers : workerCounts) {
            SCOPED_TRACE(workersName(workers));
            const WalkRun run = walkOnce(r.string(), "river", c.fileSpec, outside.root() / "r.out",
                                         withWorkers(workers));
            EXPECT_EQ(run.report, e.report);
            EXPECT_EQ(run.totals, e.totals);
        }
    }
}

TEST(WalkerSafety, APatternsDirectoryPartNeverLeavesTheDevice) {
    // A file system of its own on t/mnt, where the walks start; x lies
    // beside the mount, on the file system below it.
    TempTree tree;
    TempTree outside;
    const fs::path mount = tree.directory("mnt");
    tree.file("x/e.c", "river e outside\n");
    const PrivateMountRun onTmpfs = onPrivateTmpfs(mount.string(), "1m", [&] {
        ::alarm(60);
        for (const char* name : {"a.c", "r/b.c", "r/sub/c.c"}) {
            fs::create_directories((mount / name).parent_path());
            std::ofstream(mount / name) << "river " << name << "\n";
        }
        const struct {
            const char* dir;  // below the mount
            const char* fileSpec;
            std::vector<std::string> shown;  // below the mount, in the walk's order
        } cases[] = {
            // From the mount's root, ".." lands on the file system below.
            {"", "../x/*.c", {}},
            {"", "../mnt/*.c", {}},
            {"r", "../../x/*.c", {}},
            // Within the mount, ".." keeps its ordinary meaning.
            {"r", "../*.c", {"r/../a.c", "r/sub/../b.c"}},
            {"r/sub", "../../r/*.c", {"r/sub/../../r/b.c"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.dir) + " " + c.fileSpec);
            const fs::path start = std::string(c.dir).empty() ? mount : mount / c.dir;
            Expected e;
            e.report = referenceCrLf("SEARCHING FOR : \"RIVER\" IN " + upper(c.fileSpec) + "\n\n");
            for (const std::string& shown : c.shown)
                e.add(mount.string() + "/" + shown, mount / shown);
            for (const int workers : workerCounts) {
                SCOPED_TRACE(workersName(workers));
                const WalkRun run = walkOnce(start.string(), "river", c.fileSpec,
                                             outside.root() / "r.out", withWorkers(workers));
                EXPECT_EQ(run.report, e.report);
                EXPECT_EQ(run.totals, e.totals);
            }
        }
        return true;
    });
    if (!onTmpfs.mounted) GTEST_SKIP() << kNoPrivateMount;
    EXPECT_TRUE(onTmpfs.passed);
}

// A tree with a twin outside it, every file of which says "outside".
struct RaceTree {
    TempTree tree;
    TempTree outside;
    RaceTree() {
        tree.file("a.txt", "river top\n");
        tree.file("a/h.txt", "river h\n");
        tree.file("a/b/e.txt", "river e\n");
        tree.file("a/b/deep/f.txt", "river f\n");
        tree.file("a/c/g.txt", "river g\n");
        tree.file("a/c/deep/n.txt", "river n\n");
        tree.file("a/k/m.txt", "river m\n");
        tree.file("a/k/deep/p.txt", "river p\n");
        tree.file("z/i.txt", "river i\n");
        for (const char* name : {"h.txt", "c/g.txt", "k/m.txt", "x.txt"})
            outside.file(std::string("twin/") + name, "river outside\n");
    }
    fs::path at(const char* relative) const { return tree.root() / relative; }
    fs::path twin() const { return outside.root() / "twin"; }
};

struct Race {
    const char* what;
    const char* enteredAt;  // the swap happens just before this is opened
    std::function<void(const RaceTree&)> swap;
    // What the walk still finds of the tree as it was: the subdirectories
    // it leaves out.
    std::function<bool(const RaceTree&, const fs::path&)> skipped;
};

// Directories renamed to hidden names stay in the tree but are never listed.
const Race races[] = {
    {"a directory swapped for a link after it was listed", "a/c",
     [](const RaceTree& t) {
         fs::rename(t.at("a/c"), t.at("a/.c"));
         fs::create_directory_symlink(t.twin() / "c", t.at("a/c"));
     },
     [](const RaceTree& t, const fs::path& dir) { return dir == t.at("a/c"); }},
    {"an ancestor swapped for a link while the walk is below it", "a/b/deep",
     [](const RaceTree& t) {
         fs::rename(t.at("a"), t.at(".a"));
         fs::create_directory_symlink(t.twin(), t.at("a"));
     },
     // The walk goes on in the directories it listed, wherever they are now.
     [](const RaceTree&, const fs::path&) { return false; }},
};

void runRace(const Race& race, int workers,
             const std::function<bool(const RaceTree&, const fs::path&)>& skipped) {
    RaceTree t;
    Expected e;
    expectTree(t.tree.root(), e, [&](const fs::path& dir) { return skipped(t, dir); });
    std::atomic<bool> swapped{false};
    FaultFileSystem faults;
    faults.beforeOpeningDirectory(t.at(race.enteredAt), [&] {
        swapped = true;
        race.swap(t);
    });
    const WalkRun run = walkOnce(t.tree.root().string(), "river", "*.txt",
                                 t.outside.root() / "r.out", withWorkers(workers, &faults));
    EXPECT_TRUE(swapped);
    EXPECT_EQ(run.report.find("outside"), std::string::npos) << run.report;
    EXPECT_EQ(run.report, e.report);
    EXPECT_EQ(run.totals, e.totals);
}

TEST(WalkerSafety, NothingBehindADirectorySwappedForALinkIsReached) {
    for (const Race& race : races) {
        SCOPED_TRACE(race.what);
        for (const int workers : workerCounts) {
            SCOPED_TRACE(workersName(workers));
            runRace(race, workers, race.skipped);
        }
    }
}

TEST(WalkerSafety, AnAncestorThatCannotBeReachedAgainHasTheRestOfItSkipped) {
    // The walk's child (whichever of a's subdirectories is listed first) is
    // moved out of the ancestor, into the twin, and the ancestor swapped for
    // a link to the twin. With the ancestor's descriptor held, the walk goes
    // on in it; with none to spare it climbs back through "..", finds the
    // twin instead, cannot reach the ancestor from above either, and leaves
    // the rest of it: its subdirectories listed after the child.
    const auto prepare = [](RaceTree& t) {
        for (const char* name : {"b", "c", "k"})
            t.outside.file(std::string("twin/") + name + "/o.txt", "river outside\n");
        std::string first;
        for (const std::string& name : listingOrder(t.at("a"))) {
            if (fs::is_directory(t.at("a") / name)) {
                first = name;
                break;
            }
        }
        return first;
    };
    const auto swapAt = [](const std::string& first) {
        return [first](const RaceTree& t) {
            fs::remove_all(t.twin() / first);
            fs::rename(t.at("a") / first, t.twin() / first);
            fs::rename(t.at("a"), t.at(".a"));
            fs::create_directory_symlink(t.twin(), t.at("a"));
        };
    };
    const auto run = [&](int workers, bool restSkipped) {
        RaceTree t;
        const std::string first = prepare(t);
        ASSERT_FALSE(first.empty());
        const std::vector<std::string> order = listingOrder(t.at("a"));
        const auto position = [&](const fs::path& dir) {
            return std::find(order.begin(), order.end(), dir.filename().string()) - order.begin();
        };
        Expected e;
        expectTree(t.tree.root(), e, [&](const fs::path& dir) {
            return restSkipped && dir.parent_path() == t.at("a") &&
                   position(dir) > position(t.at("a") / first);
        });
        const auto swap = swapAt(first);
        FaultFileSystem faults;
        faults.beforeOpeningDirectory(t.at("a") / first / "deep", [&] { swap(t); });
        const WalkRun got = walkOnce(t.tree.root().string(), "river", "*.txt",
                                     t.outside.root() / "r.out", withWorkers(workers, &faults));
        EXPECT_EQ(got.report.find("outside"), std::string::npos) << got.report;
        EXPECT_EQ(got.report, e.report);
        EXPECT_EQ(got.totals, e.totals);
    };
    for (const int workers : workerCounts) {
        SCOPED_TRACE(workersName(workers));
        run(workers, false);
    }
    withDescriptorLimit(19, [&] { run(8, true); });
}

TEST(WalkerSafety, ALowDescriptorLimitLosesNoFile) {
    // 180 files in 12 directories, some nested.
    TempTree tree;
    TempTree outside;
    for (int d = 0; d < 12; ++d) {
        std::string dir = "d" + std::to_string(d);
        if (d % 3 != 0) dir = "d" + std::to_string(d - d % 3) + "/" + dir;
        for (int f = 0; f < 15; ++f)
            tree.file(dir + "/f" + std::to_string(f) + ".txt",
                      "river " + std::to_string(d) + " " + std::to_string(f) + "\n");
    }
    Expected e;
    expectTree(tree.root(), e);
    ASSERT_EQ(e.totals.files, 180);
    for (const rlim_t files : {12, 16, 20, 24, 28, 40, 100}) {
        for (const int workers : workerCounts) {
            SCOPED_TRACE(workersName(workers) + " under " + std::to_string(files));
            withDescriptorLimit(files, [&] {
                const WalkRun run = walkOnce(tree.root().string(), "river", "*.txt",
                                             outside.root() / "r.out", withWorkers(workers));
                EXPECT_EQ(run.report, e.report);
                EXPECT_EQ(run.totals, e.totals);
            });
        }
    }
    // Lower still, the walk may lose what it cannot open, but the same
    // whatever its workers.
    for (const rlim_t files : {6, 7, 8, 9, 10, 11}) {
        SCOPED_TRACE("under " + std::to_string(files));
        std::vector<std::string> reports;
        for (const int workers : workerCounts) {
            const fs::path report = outside.root() / ("r" + std::to_string(workers) + ".out");
            withDescriptorLimit(files, [&] {
                walkOnce(tree.root().string(), "river", "*.txt", report, withWorkers(workers));
            });
            reports.push_back(readFile(report));
            EXPECT_EQ(reports.back(), reports.front()) << workersName(workers);
        }
    }
}

// Makes `levels` nested directories of one-character names below `top`,
// each step relative to the one before (the path soon passes the system's
// limit); with `siblings`, each level also holds a directory beside the
// next one. Every 1000th level holds a file.
void makeDeepTree(const fs::path& top, int levels, bool siblings, Expected& e) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string shown = top.string();
    for (int level = 1; level <= levels; ++level) {
        if (siblings) {
            ASSERT_EQ(::mkdirat(fd, "s", 0755), 0);
        }
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
        shown += "/d";
        if (level % 1000 == 0) {
            const std::string content = "river at " + std::to_string(level) + "\n";
            const int file = ::openat(fd, "here.txt", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            ::close(file);
            const ReferenceScan scan = referenceScan("RIVER", content);
            e.totals.files += 1;
            e.totals.lines += scan.lines;
            e.totals.matches += static_cast<std::int64_t>(scan.matches.size());
            e.report += referenceRecords(shown + "/here.txt", scan);
        }
    }
    ::close(fd);
}

// Takes a tree made by makeDeepTree apart level by level, lifting each next
// level up beside the top so that no path grows long.
void removeDeepTree(const fs::path& top) {
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string current = "d";
    for (int i = 0;; ++i) {
        const int dir = ::openat(fd, current.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir < 0) break;
        ::unlinkat(dir, "here.txt", 0);
        ::unlinkat(dir, "s", AT_REMOVEDIR);
        const std::string next = "n" + std::to_string(i % 2);
        const bool more = ::renameat(dir, "d", fd, next.c_str()) == 0;
        ::close(dir);
        ASSERT_EQ(::unlinkat(fd, current.c_str(), AT_REMOVEDIR), 0) << i;
        if (!more) break;
        current = next;
    }
    ::close(fd);
}

// Test labels of the next test: slow
TEST(WalkerSafety, TwentyThousandLevelsAsAChainAndAsAComb) {
    for (const bool comb : {false, true}) {
        SCOPED_TRACE(comb ? "comb" : "chain");
        TempTree tree;
        TempTree outside;
        Expected e;
        makeDeepTree(tree.root(), 20000, comb, e);
        for (const int workers : workerCounts) {
            SCOPED_TRACE(workersName(workers));
            const WalkRun run = walkOnce(tree.root().string(), "river", "*.txt",
                                         outside.root() / "r.out", withWorkers(workers));
            EXPECT_EQ(run.totals, e.totals);
            EXPECT_TRUE(run.report == e.report) << "the report differs";
        }
        removeDeepTree(tree.root());
    }
}

}  // namespace
}  // namespace mirvo
