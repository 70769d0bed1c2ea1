// Test labels: walks
// The walk meeting faults, made by a fault-injecting file system in place of
// the system's own, so they run as any user and never skip: a disk that fills
// while the report is written, files that cannot be opened or whose reading
// fails part way, descriptors running out at an open, and entries changed
// after their directory was listed. Each run is checked against a plain model
// of the walk over the same tree.

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/file_system.h"
#include "search/scan_pool.h"
#include "search/scanner.h"
#include "search/search_state.h"
#include "search/walker.h"
#include "support/fault_file_system.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"
#include "support/walk_run.h"
#include "support/worker_counts.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// ---------------------------------------------------------------------------
// The model: a walk for "river" in *.txt as the program's rules describe it.

// What a fault makes of one path; paths without one are walked as they are.
struct Fate {
    bool unableToOpen = false;  // a file: its record says it could not be opened
    bool skipped = false;       // a directory: nothing in it is reached
    bool unlistable = false;    // a directory: its record says it could not be opened, and
                                // nothing in it is reached
    std::size_t readable = std::string::npos;  // a file: the bytes read before the failure
};

struct Expected {
    std::vector<std::string> records;  // as on disk, the header record first
    Totals totals;

    Expected() { records.push_back(referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n")); }

    std::string report() const { return keptWithin(std::string::npos); }
    // The whole records that fit in the first `bytes`.
    std::string keptWithin(std::size_t bytes) const {
        std::string kept;
        for (const std::string& record : records) {
            if (kept.size() + record.size() > bytes) break;
            kept += record;
        }
        return kept;
    }
    void scanned(const std::string& shown, const std::string& text) {
        const ReferenceScan scan = referenceScan("RIVER", referenceTextMode(text));
        ++totals.files;
        totals.lines += scan.lines;
        totals.matches += static_cast<std::int64_t>(scan.matches.size());
        if (scan.matches.empty()) return;
        // One record for each matching line, the file's header with the
        // first.
        std::string all;
        std::string header = referenceCrLf("\nLINE # ****************** " + shown + "\n\n");
        for (const auto& [number, line] : scan.matches) {
            std::string field = std::to_string(number);
            field.insert(0, field.size() < 6 ? 6 - field.size() : 0, ' ');
            records.push_back(std::exchange(header, "") + field + " " + referenceCrLf(line));
            all += records.back();
        }
        EXPECT_EQ(all, referenceRecords(shown, scan)) << "the model's records are not whole";
    }
    // After the records found before the reading failed.
    void unableToRead(const std::string& shown) {
        records.push_back(referenceCrLf("\nUNABLE TO READ ********** " + shown + "\n"));
    }
    void unableToOpen(const std::string& shown) {
        ++totals.files;
        unlistable(shown);
    }
    // A directory is no file searched.
    void unlistable(const std::string& shown) {
        records.push_back(referenceCrLf("\nUNABLE TO OPEN ********** " + shown + "\n"));
    }
};

// Per directory, in the system's order: the visible regular files whose
// extension is TXT (any case), then the visible directories whose names have
// no dot. Links, pipes and the like are neither listed nor followed.
void modelWalk(Expected& e, const fs::path& dir, const std::map<fs::path, Fate>& fates) {
    if (const auto fate = fates.find(dir); fate != fates.end()) {
        if (fate->second.unlistable) e.unlistable(dir.string());
        if (fate->second.unlistable || fate->second.skipped) return;
    }
    const std::vector<std::string> names = listingOrder(dir);
    for (const std::string& name : names) {
        const fs::path path = dir / name;
        const std::size_t dot = name.rfind('.');
        if (name[0] == '.' || !fs::is_regular_file(fs::symlink_status(path)) ||
            dot == std::string::npos || upper(name.substr(dot)) != ".TXT") {
            continue;
        }
        const auto fate = fates.find(path);
        if (fate != fates.end() && fate->second.unableToOpen) {
            e.unableToOpen(path.string());
            continue;
        }
        std::string text = readFile(path);
        const bool readFails = fate != fates.end() && fate->second.readable < text.size();
        if (readFails) {
            // The line being read when the reading failed is lost.
            const std::size_t lineFeed = text.rfind('\n', fate->second.readable - 1);
            text.resize(fate->second.readable == 0 || lineFeed == std::string::npos ? 0
                                                                                    : lineFeed + 1);
        }
        e.scanned(path.string(), text);
        if (readFails) e.unableToRead(path.string());
    }
    for (const std::string& name : names) {
        const fs::path path = dir / name;
        if (name[0] == '.' || name.find('.') != std::string::npos ||
            !fs::is_directory(fs::symlink_status(path))) {
            continue;
        }
        modelWalk(e, path, fates);
    }
}

Expected expectedWalk(const fs::path& root, const std::map<fs::path, Fate>& fates = {}) {
    Expected e;
    modelWalk(e, root, fates);
    return e;
}

// ---------------------------------------------------------------------------
// The program's walk with no worker, one, two and eight: the faults meet the
// walk's own opens and reads, or its workers'.

class WalkerFault : public ::testing::TestWithParam<int> {
  protected:
    WalkOptions options() const { return withWorkers(GetParam()); }
    WalkOptions options(FileSystem& fs) const { return withWorkers(GetParam(), &fs); }
};

// Runs `body` in a child that an alarm ends: a call that blocks fails the
// test instead of hanging it. Failures in the body (not those the test had
// before) end the child with 1.
void inChildWithin(unsigned seconds, const std::function<void()>& body) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const testing::TestResult& result =
            *testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failuresBefore = result.total_part_count();
        ::alarm(seconds);
        body();
        std::fflush(stdout);
        ::_exit(result.total_part_count() > failuresBefore ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "blocked for " << seconds << " s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Twenty files of 400 matching lines: a report of many records, well over
// the report's buffer.
void plantManyRecords(TempTree& tree) {
    std::string lines;
    for (int i = 0; i < 400; ++i)
        lines += "river line " + std::to_string(i) + "\n";
    for (int i = 0; i < 20; ++i)
        tree.file("f" + std::to_string(i) + ".txt", lines);
}

// The report is written as the run writes it, and closed as the run closes
// it before its summary: the summary says the report could not be written
// exactly when the close says so.
TEST_P(WalkerFault, AFullDiskEndsTheReportOnItsLastWholeRecord) {
    TempTree tree;
    TempTree outside;
    plantManyRecords(tree);
    const Expected e = expectedWalk(tree.root());
    const std::string whole = e.report();
    ASSERT_GT(whole.size(), 128u * 1024);
    const std::size_t onAnEnd = e.keptWithin(whole.size() / 2).size();

    struct Case {
        const char* what;
        std::function<void(FaultFileSystem&)> fault;
        // The room there was: nothing of the report beyond it reached the
        // disk (npos: what the writes wrote before the failure).
        std::size_t room;
    };
    const Case cases[] = {
        {"a full disk from the start", [](FaultFileSystem& f) { f.limitRoom(0, ENOSPC); }, 0},
        {"a disk full inside the first buffer",
         [](FaultFileSystem& f) { f.limitRoom(5000, ENOSPC); }, 5000},
        {"a disk full beyond the first buffer",
         [](FaultFileSystem& f) { f.limitRoom(100000, ENOSPC); }, 100000},
        {"a disk full on a record's end",
         [onAnEnd](FaultFileSystem& f) { f.limitRoom(onAnEnd, ENOSPC); }, onAnEnd},
        {"a file-size limit", [](FaultFileSystem& f) { f.limitRoom(70000, EFBIG); }, 70000},
        {"an I/O error on the second write", [](FaultFileSystem& f) { f.failWrite(2, EIO); },
         std::string::npos},
        {"every write failing from the first",
         [](FaultFileSystem& f) { f.failWrite(1, EIO, true); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path report = outside.root() / "out.txt";
        fs::remove(report);
        FaultFileSystem faults;
        c.fault(faults);
        SearchState state;
        state.lookFor = "RIVER";
        state.fileSpec = "*.TXT";
        state.fileSpecAsTyped = "*.txt";
        state.writeToFileAsTyped = report.string();
        bool closed = true;
        {
            ASSERT_EQ(state.report.open(faults, report.c_str()), ReportOpenResult::opened);
            state.report.writeText(headerRecord(state.lookFor, state.fileSpec));
            walkDirectory(state, tree.root().string(), "*.txt", options(faults));
            closed = state.report.close();
        }
        EXPECT_FALSE(closed) << "the report is said to be written";
        // The walk goes on to its end: every file searched and counted.
        EXPECT_EQ((Totals{state.filesSearched, state.linesRead, state.matchesFound}), e.totals);
        const std::size_t room = c.room != std::string::npos ? c.room : faults.bytesWritten();
        const std::string kept = readFile(report);
        ASSERT_EQ(kept.size(), e.keptWithin(room).size());
        EXPECT_TRUE(kept == e.keptWithin(room)) << "not the report's first whole records";
    }
}

TEST_P(WalkerFault, FilesThatCannotBeOpenedOrReadHaveTheirRecordsAndTheWalkGoesOn) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    const fs::path b = tree.file("b.txt", "river one\nno\nriver two\n");
    tree.file("sub/c.txt", "the river\n");
    std::string longText;
    for (int i = 0; longText.size() < 200000; ++i)
        longText += "river " + std::to_string(i) + " " + std::string(i % 50, '-') + "\n";
    const fs::path longFile = tree.file("sub/long.txt", longText);
    const fs::path sub = tree.root() / "sub";

    struct Case {
        const char* what;
        fs::path path;
        std::function<void(FaultFileSystem&, const fs::path&)> fault;
        Fate fate;
    };
    const auto refused = [](int error) {
        return [error](FaultFileSystem& f, const fs::path& p) { f.refuseOpen(p, error); };
    };
    const auto readFails = [](std::size_t after) {
        return [after](FaultFileSystem& f, const fs::path& p) { f.failReadAfter(p, after, EIO); };
    };
    const Case cases[] = {
        {"a file without the right to read it", b, refused(EACCES), {.unableToOpen = true}},
        {"a directory without the right to list it", sub, refused(EACCES), {.unlistable = true}},
        {"a directory that fails to open", sub, refused(EIO), {.unlistable = true}},
        {"a directory gone before it is opened", sub, refused(ENOENT), {.skipped = true}},
        {"a directory whose listing fails at once",
         sub,
         [](FaultFileSystem& f, const fs::path& p) { f.failListingAfter(p, 0, EIO); },
         {.unlistable = true}},
        {"a directory whose listing fails part way",
         sub,
         [](FaultFileSystem& f, const fs::path& p) { f.failListingAfter(p, 3, EIO); },
         {.unlistable = true}},
        {"the top directory without the right to list it",
         tree.root(),
         refused(EACCES),
         {.unlistable = true}},
        {"the top directory failing to open", tree.root(), refused(EIO), {.unlistable = true}},
        {"the top directory gone before it is opened",
         tree.root(),
         refused(ENOENT),
         {.skipped = true}},
        {"the top directory's listing failing part way",
         tree.root(),
         [](FaultFileSystem& f, const fs::path& p) { f.failListingAfter(p, 3, EIO); },
         {.unlistable = true}},
        {"a reading that fails at once", b, readFails(0), {.readable = 0}},
        {"a reading that fails inside the first line", b, readFails(5), {.readable = 5}},
        {"a reading that fails on a line's end", b, readFails(10), {.readable = 10}},
        {"a reading that fails inside the third line", b, readFails(15), {.readable = 15}},
        {"a reading that fails after the first block",
         longFile,
         readFails(70000),
         {.readable = 70000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Expected e = expectedWalk(tree.root(), {{c.path, c.fate}});
        FaultFileSystem faults;
        c.fault(faults, c.path);
        const WalkRun run =
            walkOnce(tree.root().string(), "river", "*.txt", outside.root() / "r", options(faults));
        EXPECT_EQ(run.totals, e.totals);
        EXPECT_EQ(run.report, e.report());
    }
}

// The descriptor budget promises that the program's own descriptors never
// cost a file: out of descriptors at an open, the walk gives back those it
// holds and tries once more.
TEST_P(WalkerFault, RunningOutOfDescriptorsAtAnOpenLosesNothing) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    const fs::path b = tree.file("b.txt", "river one\nno\nriver two\n");
    const fs::path deep = tree.file("sub/deeper/c.txt", "the river\n").parent_path();
    tree.file("sub/d.txt", "river d\n");
    const Expected e = expectedWalk(tree.root());

    for (const int error : {EMFILE, ENFILE}) {
        for (const fs::path& path : {b, tree.root() / "sub", deep}) {
            SCOPED_TRACE(std::string(std::strerror(error)) + " at " + path.string());
            FaultFileSystem faults;
            faults.refuseOpen(path, error, 1);
            const WalkRun run = walkOnce(tree.root().string(), "river", "*.txt",
                                         outside.root() / "r", options(faults));
            EXPECT_EQ(faults.opensRefused(), 1);
            EXPECT_EQ(run.totals, e.totals);
            EXPECT_EQ(run.report, e.report());
        }
    }
}

// Right after the top directory was listed, an entry it named changes on the
// real tree. Nothing behind a link is reached, no pipe is opened, nothing
// blocks, and the walk goes on.
TEST_P(WalkerFault, EntriesChangedAfterTheirDirectoryWasListed) {
    struct Case {
        const char* what;
        const char* entry;  // in the top directory
        std::function<void(const fs::path& entry, const fs::path& elsewhere)> change;
        Fate fate;
    };
    const Case cases[] = {
        {"a file swapped for a pipe",
         "b.txt",
         [](const fs::path& entry, const fs::path&) {
             fs::remove(entry);
             ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
         },
         {.unableToOpen = true}},
        {"a file swapped for a link to a file",
         "b.txt",
         [](const fs::path& entry, const fs::path& elsewhere) {
             fs::remove(entry);
             fs::create_symlink(elsewhere / "x.txt", entry);
         },
         {.unableToOpen = true}},
        {"a file swapped for a directory",
         "b.txt",
         [](const fs::path& entry, const fs::path&) {
             fs::remove(entry);
             fs::create_directory(entry);
         },
         {.unableToOpen = true}},
        {"a file removed",
         "b.txt",
         [](const fs::path& entry, const fs::path&) { fs::remove(entry); },
         {.unableToOpen = true}},
        {"a directory swapped for a link to a directory",
         "sub",
         [](const fs::path& entry, const fs::path& elsewhere) {
             fs::remove_all(entry);
             fs::create_directory_symlink(elsewhere, entry);
         },
         {.skipped = true}},
        {"a directory swapped for another directory",
         "sub",
         [](const fs::path& entry, const fs::path& elsewhere) {
             fs::remove_all(entry);
             fs::rename(elsewhere / "deeper", entry);
         },
         {.skipped = true}},
        {"a directory removed",
         "sub",
         [](const fs::path& entry, const fs::path&) { fs::remove_all(entry); },
         {.skipped = true}},
    };
    // Swaps are caught whether the listing is exact (its inodes taken at their
    // word) or every directory entry was looked at.
    for (const Case& c : cases) {
        for (const bool inexact : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (inexact ? ", listed inexactly" : ""));
            TempTree tree;
            TempTree elsewhere;
            TempTree outside;
            tree.file("a.txt", "a river\n");
            tree.file("b.txt", "river one\nno\nriver two\n");
            tree.file("sub/c.txt", "the river\n");
            // What a followed link or a directory moved in would add.
            elsewhere.file("x.txt", "river x\n");
            elsewhere.file("deeper/y.txt", "river y\n");
            const fs::path entry = tree.root() / c.entry;
            const Expected e = expectedWalk(tree.root(), {{entry, c.fate}});
            inChildWithin(10, [&] {
                FaultFileSystem faults;
                if (inexact) faults.listInexactly();
                faults.afterListing(tree.root(), [&] { c.change(entry, elsewhere.root()); });
                const WalkRun run = walkOnce(tree.root().string(), "river", "*.txt",
                                             outside.root() / "r", options(faults));
                EXPECT_EQ(run.totals, e.totals);
                EXPECT_EQ(run.report, e.report());
            });
        }
    }
}

// A read of a listing may end early, as one cut short by a signal does (the
// terminal resized, the job stopped and continued): whichever entry the cut
// comes after, in the top directory or below, the walk lists on to the end.
TEST_P(WalkerFault, ListingReadsCutShortAnywhereLoseNoEntry) {
    TempTree tree;
    TempTree outside;
    for (int i = 0; i < 24; ++i)
        tree.file("f" + std::to_string(i) + ".txt", i % 3 == 0 ? "a river\n" : "none\n");
    for (int i = 0; i < 5; ++i)
        tree.file("d" + std::to_string(i) + "/in" + std::to_string(i) + ".txt", "river deep\n");
    tree.file("d0/e/x.txt", "river x\n");
    const Expected e = expectedWalk(tree.root());
    // The top directory holds 31 entries with "." and "..".
    for (std::size_t cut = 1; cut <= 32; ++cut) {
        SCOPED_TRACE("reads of " + std::to_string(cut) + " entries at most");
        for (const bool inexact : {false, true}) {
            FaultFileSystem faults;
            faults.cutListingReads(cut);
            if (inexact) faults.listInexactly();
            const WalkRun run = walkOnce(tree.root().string(), "river", "*.txt",
                                         outside.root() / "r", options(faults));
            EXPECT_EQ(run.totals, e.totals);
            EXPECT_EQ(run.report, e.report());
        }
    }
}

// Memory that runs short while a worker lists a directory ahead (the
// program's allocations then throw on any thread but the walk's) leaves
// that directory to the walk, which lists it itself: nothing is lost, and
// the worker goes on.
TEST_P(WalkerFault, AWorkerShortOfMemoryWhileListingAheadLeavesTheDirectoryToTheWalk) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    for (int i = 0; i < 6; ++i)
        tree.file("d" + std::to_string(i) + "/in.txt", "river " + std::to_string(i) + "\n");
    tree.file("d2/deeper/x.txt", "river x\n");
    const Expected e = expectedWalk(tree.root());
    FaultFileSystem faults;
    const std::thread::id walkThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    int thrown = 0;
    // Where workers list ahead (two or more), the walk listing one of these
    // itself waits until a worker listing another was short of memory.
    bool thrownInTime = true;
    for (int i = 0; i < 6; ++i) {
        faults.duringListing(tree.root() / ("d" + std::to_string(i)), [&](std::size_t given) {
            if (given != 1) return;
            std::unique_lock lock(mutex);
            if (std::this_thread::get_id() != walkThread) {
                ++thrown;
                changed.notify_all();
                throw std::bad_alloc();
            }
            if (GetParam() >= 2 &&
                !changed.wait_for(lock, std::chrono::seconds(20), [&] { return thrown > 0; }))
                thrownInTime = false;
        });
    }
    const WalkRun run =
        walkOnce(tree.root().string(), "river", "*.txt", outside.root() / "r", options(faults));
    EXPECT_TRUE(thrownInTime) << "no worker listed ahead";
    EXPECT_EQ(run.totals, e.totals);
    EXPECT_EQ(run.report, e.report());
}

// A file of another file system mounted on a file of the tree (a bind mount
// of a file, a device) is not read: the entry is a file that cannot be
// opened, as one swapped for a pipe is, and what is mounted there is never
// opened at all. Also where files show the devices of their layers (an
// overlay file system), so that another device alone tells nothing.
TEST_P(WalkerFault, AFileOfAnotherFileSystemMountedOnATreeFileIsNeverOpened) {
    TempTree tree;
    TempTree elsewhere;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    const fs::path b = tree.file("b.txt", "river one\n");
    const fs::path c = tree.file("sub/c.txt", "river c\n");
    const fs::path mountedFile = elsewhere.file("version", "river from elsewhere\n");
    const fs::path mountedPipe = elsewhere.root() / "pipe";
    ASSERT_EQ(::mkfifo(mountedPipe.c_str(), 0644), 0);
    for (const bool layered : {false, true}) {
        for (const fs::path& over : {b, c}) {
            for (const fs::path& mounted : {mountedFile, mountedPipe}) {
                SCOPED_TRACE(mounted.filename().string() + " mounted on " + over.string() +
                             (layered ? ", files showing their layers' devices" : ""));
                const Expected e = expectedWalk(tree.root(), {{over, {.unableToOpen = true}}});
                inChildWithin(10, [&] {
                    FaultFileSystem faults;
                    if (layered) {
                        // Every file is looked at there, and read unless
                        // something is mounted on it.
                        faults.showLayerDevices();
                        faults.listInexactly();
                    }
                    faults.mountOver(over, mounted);
                    const WalkRun run = walkOnce(tree.root().string(), "river", "*.txt",
                                                 outside.root() / "r", options(faults));
                    EXPECT_EQ(run.totals, e.totals);
                    EXPECT_EQ(run.report, e.report());
                    EXPECT_EQ(faults.mountedOpens(), 0);
                });
            }
        }
    }
}

// The report inside the tree is known by what it is, without opening it: one
// that cannot be read (a umask that leaves its owner no right to read) is
// neither counted nor reported as a file that cannot be opened.
TEST_P(WalkerFault, AReportThatCannotBeReadIsStillPassedOver) {
    TempTree tree;
    tree.file("a.txt", "a river\n");
    tree.file("sub/c.txt", "river c\n");
    const fs::path report = tree.root() / "sub" / "r.txt";
    Expected e;
    e.scanned((tree.root() / "a.txt").string(), "a river\n");
    e.scanned((tree.root() / "sub" / "c.txt").string(), "river c\n");
    // Known by the listing's inode where that is the file's own, else by a
    // look at the entry.
    for (const bool inexact : {false, true}) {
        SCOPED_TRACE(inexact ? "listed inexactly" : "listed exactly");
        SearchState state;
        state.lookFor = "RIVER";
        state.fileSpec = "*.TXT";
        state.fileSpecAsTyped = "*.txt";
        state.writeToFileAsTyped = report.string();
        FaultFileSystem faults;
        if (inexact) faults.listInexactly();
        {
            ASSERT_EQ(state.report.open(faults, report.c_str()), ReportOpenResult::opened);
            state.report.clear();
            faults.refuseOpen(report, EACCES);
            state.report.writeText(headerRecord(state.lookFor, state.fileSpec));
            walkDirectory(state, tree.root().string(), "*.txt", options(faults));
            ASSERT_TRUE(state.report.close());
        }
        EXPECT_EQ(faults.opensRefused(), 0) << "the report was opened to be scanned";
        EXPECT_EQ((Totals{state.filesSearched, state.linesRead, state.matchesFound}), e.totals);
        EXPECT_EQ(readFile(report), e.report());
    }
}

// Reads that wait on storage (a cold cache) start the readers beyond the
// workers (as many as fit beside them in 32 threads; without workers, as on
// one processor, once the walk's own reads wait), and the report stays the
// model's; reads that find their bytes in memory start none, nor do a
// few that wait here and there, as a page locked a moment makes one wait on
// a warm cache.
TEST_P(WalkerFault, ReadsThatWaitOnStorageStartTheReaders) {
    const int workers = GetParam();
    const int readers = std::min(3, 32 - workers);
    TempTree tree;
    TempTree outside;
    std::vector<fs::path> top;
    for (int i = 0; i < 12; ++i)
        top.push_back(
            tree.file("f" + std::to_string(i) + ".txt", i % 2 == 0 ? "a river\n" : "none\n"));
    std::vector<fs::path> below;
    for (int i = 0; i < 30; ++i)
        below.push_back(tree.file("sub/g" + std::to_string(i) + ".txt",
                                  i % 3 == 0 ? "river below\n" : "calm\n"));
    tree.file("sub/deeper/h.txt", "the river\n");
    // Files of several of a reader's smaller blocks, with matches across
    // their edges and a last line without its line feed.
    std::string large;
    for (int line = 0; large.size() < 40 * 1024; ++line)
        large += line % 170 == 0 ? "a river that runs over the edge of a block\n"
                                 : std::string(95, 'x') + "\n";
    for (int i = 0; i < 6; ++i)
        tree.file("sub/large" + std::to_string(i) + ".txt", large + "river at the end");
    const Expected e = expectedWalk(tree.root());
    struct Case {
        const char* what;
        std::function<void(FaultFileSystem&)> wait;
        bool readersStart;
    };
    const std::vector<Case> cases = {
        {"reads wait on storage", [](FaultFileSystem& faults) { faults.readsWaitOnStorage(); },
         true},
        {"reads find their bytes in memory", [](FaultFileSystem&) {}, false},
        {"one read in a while waits",
         [&](FaultFileSystem& faults) {
             // Fewer than start the readers, whatever the order of the
             // reads: one file in five, here and there.
             std::vector<fs::path> files = top;
             files.insert(files.end(), below.begin(), below.end());
             for (int i = 0; i < ScanPool::waitsForReaders - 1; ++i)
                 faults.readWaitsOnStorage(files[1 + 5 * static_cast<std::size_t>(i)]);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultFileSystem faults;
        c.wait(faults);
        // Neither is sub listed nor does the walk read one of the top
        // directory's files before workers have scanned as many files as
        // it takes reads that wait to start the readers, so the workers have
        // told the pool what they found before the files of sub are handed
        // over.
        std::atomic<int> scannedByWorkers{0};
        std::atomic<bool> asked{true};
        const auto untilAsked = [&] {
            // Without workers the walk asks itself, one file after another.
            if (readers == 0 || workers == 0) return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (scannedByWorkers < ScanPool::waitsForReaders &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            if (scannedByWorkers < ScanPool::waitsForReaders) asked = false;
        };
        const std::thread::id walkThread = std::this_thread::get_id();
        for (const fs::path& file : top) {
            faults.beforeEachRead(file, [&](int) {
                if (std::this_thread::get_id() == walkThread) untilAsked();
            });
        }
        faults.duringListing(tree.root() / "sub", [&](std::size_t given) {
            if (given == 0) untilAsked();
        });
        WalkOptions walk = options(faults);
        walk.readers = 3;
        walk.onScanned = [&] { ++scannedByWorkers; };
        const WalkRun run =
            walkOnce(tree.root().string(), "river", "*.txt", outside.root() / "r", walk);
        ASSERT_TRUE(asked) << "the workers scanned too few files";
        EXPECT_EQ(run.counts.readers, c.readersStart ? readers : 0);
        EXPECT_EQ(run.totals, e.totals);
        EXPECT_EQ(run.report, e.report());
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, WalkerFault, ::testing::ValuesIn(workerCounts),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return "workers" + std::to_string(tested.param);
                         });

}  // namespace
}  // namespace mirvo
