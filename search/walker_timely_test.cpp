// Test labels: walks
// What the walk has found reaches the report within about a second whatever
// it is busy with: listing a huge directory, or waiting for a worker that
// reads a long file, or scanning the small files behind one a worker holds.
// And the path of a long file is on the screen while it is read.
// The listing or the read is held in the middle through the fault-injecting
// file system while the report's clock moves on; the report is read there,
// before the walk goes on. No test waits for time to pass.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/report_file.h"
#include "screen/console.h"
#include "screen/screen_buffer.h"
#include "support/fault_file_system.h"
#include "support/temp_tree.h"
#include "support/walk_run.h"
#include "support/worker_counts.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// Something to wait for without sleeping: a count that other threads move.
struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    int current() {
        const std::lock_guard lock(mutex);
        return count;
    }
    void raise() {
        const std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    // Waits until `done` holds, each time the count moves; false when it
    // never does (a limit for a failing program, not a pace).
    template <typename Done>
    bool waitUntil(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
};

// The reports' clock, moved on by the tests alone. Its reads are counted,
// each once it has taken its time: a report takes the time of a write just
// after making it, and a test on another thread moves the clock on only
// once that time was taken, or the write would seem made at the new time
// and the next one never become due.
std::atomic<std::int64_t> now{0};
Signal clockReads;
std::int64_t testClock() {
    const std::int64_t time = now.load();
    clockReads.raise();
    return time;
}

Signal scans;
void countScan() {
    scans.raise();
}

// A walk with `workers` workers through `fs` that counts the files they
// scan, from 0.
WalkOptions countingScans(int workers, FileSystem& fs) {
    {
        const std::lock_guard lock(scans.mutex);
        scans.count = 0;
    }
    WalkOptions options = withWorkers(workers, &fs);
    options.onScanned = countScan;
    return options;
}

// A match found just before a huge directory is listed reaches the report
// while that listing is still under way: found by the walk itself, or by a
// worker handed the file just before the walk went on to the directory.
TEST(TimelyRecords, AMatchReachesTheReportWhileAHugeDirectoryIsListed) {
    TempTree tree;
    tree.file("a.txt", "river here\n");
    for (int i = 0; i < 3000; ++i)
        tree.file("big/n" + std::to_string(i), "");
    const std::string record = "LINE # ****************** " + tree.root().string() + "/a.txt\r\n";
    TempTree outside;

    for (const int workers : workerCounts) {
        FaultFileSystem faults;
        const fs::path report = outside.root() / ("r" + std::to_string(workers));
        std::string seen;
        bool scanned = true;
        const std::thread::id walkThread = std::this_thread::get_id();
        faults.duringListing(tree.root() / "big", [&](std::size_t given) {
            if (std::this_thread::get_id() != walkThread) {
                // A worker lists it ahead of the walk, which waits for it
                // meanwhile: the record goes out while the listing is held
                // here, whoever scanned the file.
                // A second passes each time the report reads the clock.
                if (given == 1500) {
                    clockReads.waitUntil([&] {
                        seen = readFile(report);
                        if (seen.find(record + "\r\n     1 river here\r\n") != std::string::npos)
                            return true;
                        now += 1000;
                        return false;
                    });
                }
                return;
            }
            if (given == 0) {
                // A worker scanned the file handed over: it waits, in
                // memory, for its turn.
                if (workers > 0) scanned = scans.waitUntil([] { return scans.count >= 1; });
                now += 5000;
            }
            // Seconds pass between the chores of the listing (one each 1,024
            // entries): the file's first record may go out at the first, its
            // match line a second later.
            if (given == 1500) now += 5000;
            if (given == 2500) seen = readFile(report);
        });
        walkOnce(tree.root().string(), "river", "*.txt", report, countingScans(workers, faults),
                 testClock);
        ASSERT_TRUE(scanned) << workersName(workers);
        EXPECT_NE(seen.find(record + "\r\n     1 river here\r\n"), std::string::npos)
            << workersName(workers) << ": the report in the middle of the listing:\n"
            << seen;
    }
}

// A match written while the walk then waits for a worker that reads a long
// file (without workers: reads it itself) reaches the report while that
// file is read.
TEST(TimelyRecords, AMatchReachesTheReportWhileALongFileIsRead) {
    TempTree tree;
    tree.file("a.txt", "river here\n");
    const fs::path longFile = tree.file("sub/long.txt", std::string(1 << 20, 'x') + "\n");
    tree.directory("sub/deeper");
    const std::string record = "LINE # ****************** " + tree.root().string() + "/a.txt\r\n";
    TempTree outside;

    for (const int workers : workerCounts) {
        FaultFileSystem faults;
        const fs::path report = outside.root() / ("r" + std::to_string(workers));
        Signal writes;
        // The clock's reads counted when the last write was made.
        std::atomic<int> readsAtWrite{0};
        faults.afterEachWrite([&] {
            readsAtWrite = clockReads.current();
            writes.raise();
        });
        const std::thread::id walkThread = std::this_thread::get_id();
        std::string seen;
        // With workers, the walk lists the last directory once a worker has
        // taken the long file: the walk, which takes no file before its
        // turn, then waits for that worker.
        Signal taken;
        bool takenByWorker = true;
        faults.duringListing(tree.root() / "sub" / "deeper", [&](std::size_t given) {
            // (A worker listing it ahead of the walk takes the file after.)
            if (given == 0 && workers > 0 && std::this_thread::get_id() == walkThread)
                takenByWorker = taken.waitUntil([&] { return taken.count > 0; });
        });
        std::atomic<bool> aReadByWalk{false};
        faults.beforeEachRead(tree.root() / "a.txt", [&](int) {
            if (std::this_thread::get_id() == walkThread) aReadByWalk = true;
        });
        bool aScanned = true;
        faults.beforeEachRead(longFile, [&](int readsBefore) {
            if (readsBefore == 0 && std::this_thread::get_id() != walkThread) taken.raise();
            // The walk reading it for a worker while another still scans
            // a.txt, at the head: a.txt's match is taken back between the
            // blocks, once scanned.
            if (readsBefore == 0 && workers > 0 && std::this_thread::get_id() == walkThread)
                aScanned = scans.waitUntil([&] { return scans.count >= 1 || aReadByWalk; });
            if (readsBefore == 1) {
                // On a worker: held while the walk, which waits for it,
                // writes what it has (the file's first record may go out a
                // second before its match line), a second passing after
                // each write once the report has taken that write's time:
                // until then the walk may still be in the middle of it.
                if (std::this_thread::get_id() != walkThread) {
                    const auto whole = [&] {
                        return readFile(report).find(record + "\r\n     1 river here\r\n") !=
                               std::string::npos;
                    };
                    for (;;) {
                        if (!clockReads.waitUntil([&] { return clockReads.count > readsAtWrite; }))
                            break;
                        if (whole()) break;
                        // No write is due before the clock moves on.
                        const int written = writes.current();
                        now += 5000;
                        if (!writes.waitUntil([&] { return writes.count > written; })) break;
                    }
                    seen = readFile(report);
                } else {
                    now += 5000;
                }
            }
            // On the walk's own thread, it read a block more meanwhile.
            if (readsBefore == 2 && std::this_thread::get_id() == walkThread)
                seen = readFile(report);
        });
        walkOnce(tree.root().string(), "river", "*.txt", report, countingScans(workers, faults),
                 testClock);
        ASSERT_TRUE(takenByWorker) << workersName(workers);
        ASSERT_TRUE(aScanned) << workersName(workers);
        EXPECT_NE(seen.find(record + "\r\n     1 river here\r\n"), std::string::npos)
            << workersName(workers) << ": the report while the long file was read:\n"
            << seen;
    }
}

// A match written while the walk waits for a worker held on the file at the
// head, and scans meanwhile the small files behind it that no worker took,
// reaches the report before that run of files ends. Only with workers: the
// walk helps no one without them.
TEST(TimelyRecords, AMatchReachesTheReportWhileTheWalkScansFilesBehindAHeldOne) {
    TempTree tree;
    tree.file("a.txt", "river here\n");
    std::vector<fs::path> small;
    for (int i = 0; i < 100; ++i)
        small.push_back(tree.file("sub/s" + std::to_string(i) + ".txt", "calm water\n"));
    tree.directory("sub/deeper");
    const std::string record = "LINE # ****************** " + tree.root().string() + "/a.txt\r\n";
    TempTree outside;

    for (const int workers : workerCounts) {
        if (workers == 0) continue;
        FaultFileSystem faults;
        const fs::path report = outside.root() / ("r" + std::to_string(workers));
        const std::thread::id walkThread = std::this_thread::get_id();
        // Every worker is held on the first small file it reads, until the
        // walk has scanned two of those behind them: the first of those
        // held is the one at the head, as workers take the files in turn.
        Signal held;
        Signal released;
        int walkScans = 0;  // small files the walk scanned meanwhile
        std::string seen;
        for (const fs::path& file : small) {
            faults.beforeEachRead(file, [&](int) {
                if (std::this_thread::get_id() != walkThread) {
                    held.raise();
                    released.waitUntil([&] { return released.count > 0; });
                    return;
                }
                if (released.current() > 0) return;
                // Every worker holds a file before the walk scans any.
                if (!held.waitUntil([&] { return held.count >= workers; })) return;
                ++walkScans;
                // The walk writes nothing while it scans a file, so the
                // clock moves on here with no write half made: a second
                // passes during each of the first two files (a.txt, which a
                // worker scanned, may be taken back only after the first),
                // and the third finds what the walk did between them.
                if (walkScans <= 2) now += 5000;
                if (walkScans == 3) {
                    seen = readFile(report);
                    released.raise();
                }
            });
        }
        // The walk, which takes no file before its turn, goes on once every
        // worker holds one; by then a.txt was scanned, and the walk writes
        // its records as it takes it back, before it waits for the head.
        bool allHeld = true;
        faults.duringListing(tree.root() / "sub" / "deeper", [&](std::size_t given) {
            // A worker listing it ahead of the walk is held on a file after.
            if (given == 0 && std::this_thread::get_id() == walkThread)
                allHeld = held.waitUntil([&] { return held.count >= workers; });
        });
        walkOnce(tree.root().string(), "river", "*.txt", report, withWorkers(workers, &faults),
                 testClock);
        ASSERT_TRUE(allHeld) << workersName(workers);
        ASSERT_GE(walkScans, 3) << workersName(workers) << ": the walk scanned no run of files";
        EXPECT_NE(seen.find(record + "\r\n     1 river here\r\n"), std::string::npos)
            << workersName(workers) << ": the report while the walk scanned the files behind:\n"
            << seen;
    }
}

// What the console shows, looked at on the walk's thread after each of its
// writes: whether `wanted` stands at the start of a row.
std::string wantedPath;
Signal pathShown;
void lookForPath() {
    for (int row = 0; row < screenRows; ++row) {
        std::string text;
        for (int column = 0; column < screenColumns; ++column)
            text += static_cast<char>(cellCharacter(screenCells()[row][column]));
        if (text.starts_with(wantedPath)) {
            pathShown.raise();
            return;
        }
    }
}

// A long file's path is on the screen while it is read: shown before the
// walk reads it itself, and while it waits for a worker that reads it. The
// worker's second block waits until the path is shown; a walk that showed
// it only once the file was scanned would never let that block be read.
TEST(TimelyPaths, ALongFilesPathIsOnTheScreenWhileItIsRead) {
    TempTree tree;
    const fs::path longFile = tree.file("long.txt", std::string(1 << 20, 'x') + "\n");
    tree.directory("sub");
    TempTree outside;
    wantedPath = longFile.string();
    static constexpr ConsoleOutput watching{
        [](std::uint8_t, std::uint8_t) {}, [](std::uint8_t) {}, [] {}, [] {}, lookForPath,
    };
    for (const int workers : workerCounts) {
        SCOPED_TRACE(workersName(workers));
        resetConsole();
        setConsoleOutput(&watching);
        setWindow(1, 1, screenColumns, screenRows);
        {
            const std::lock_guard lock(pathShown.mutex);
            pathShown.count = 0;
        }
        FaultFileSystem faults;
        const std::thread::id walkThread = std::this_thread::get_id();
        bool shownWhileRead = false;
        // With workers, sub is listed once the file was taken: the walk,
        // which takes no file before its turn, then waits for the worker
        // that has it. (Waiting for a listing, the walk may take the file
        // itself before a worker does.)
        Signal taken;
        bool takenInTime = true;
        faults.duringListing(tree.root() / "sub", [&](std::size_t given) {
            if (given == 0 && workers > 0)
                takenInTime = taken.waitUntil([&] { return taken.count > 0; });
        });
        faults.beforeEachRead(longFile, [&](int readsBefore) {
            if (readsBefore == 0) taken.raise();
            if (readsBefore != 1) return;
            if (std::this_thread::get_id() == walkThread) {
                shownWhileRead = pathShown.current() > 0;
            } else {
                shownWhileRead = pathShown.waitUntil([] { return pathShown.count > 0; });
            }
        });
        walkOnce(tree.root().string(), "river", "*.txt", outside.root() / "r.txt",
                 withWorkers(workers, &faults));
        setConsoleOutput(nullptr);
        resetConsole();
        ASSERT_TRUE(takenInTime);
        EXPECT_TRUE(shownWhileRead) << "the path was not on the screen while the file was read";
    }
}

}  // namespace
}  // namespace mirvo
