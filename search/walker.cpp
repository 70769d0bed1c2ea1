#include "search/walker.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "platform/files/file_system.h"
#include "platform/files/input_file.h"
#include "platform/files/keep_alive.h"
#include "platform/files/worker_thread.h"
#include "screen/console.h"
#include "search/listing.h"
#include "search/scan_pool.h"
#include "search/scanner.h"
#include "search/walk_order.h"

namespace mirvo {
namespace {

// The walk's own lister: find first / find next over the walk's transfer
// area, each directory's record kept while the walk is below it.
class FindLister final : public DirectoryLister {
  public:
    explicit FindLister(WalkListing& listing) : listing_(listing) { levels_.emplace_back(); }

    bool list(bool filesPass, const Pattern& pattern, std::uint64_t reading) override {
        Level& level = levels_.back();
        listing_.setDiskTransferArea(&level.record);
        level.record.readingNumber = reading;
        level.mask = filesPass ? 0 : directoryAttribute;
        level.found = listing_.findEntry(pattern.joined, 0, level.mask) != 0;
        return level.record.listed;
    }

    bool next(ListedEntry& entry) override {
        Level& level = levels_.back();
        // Back from a deeper level: the transfer area points at this one again.
        listing_.setDiskTransferArea(&level.record);
        if (!level.found && listing_.findEntry({}, 1, level.mask) == 0) return false;
        level.found = false;
        entry = {level.record.name, level.record.attribute == directoryAttribute};
        return true;
    }

    // Find first of the directory's files pass goes down into it.
    bool enter(std::string_view) override {
        levels_.emplace_back();
        return true;
    }

    void leave() override {
        listing_.letGo(levels_.back().record.reading);
        levels_.pop_back();
    }

    // The record of the directory the walk is in.
    const FindRecord& record() const { return levels_.back().record; }

  private:
    // The levels live on the heap, not the stack: a tree tens of thousands
    // of levels deep costs no stack. A deque: a level's record never moves.
    struct Level {
        FindRecord record;
        int mask = 0;
        bool found = false;  // find first found an entry not given yet
    };
    WalkListing& listing_;
    std::deque<Level> levels_;
};

struct Walk {
    FileSystem& fs;
    SearchState& state;
    // The report, never scanned, known by what it is: any other file whose
    // path holds the report's name is searched like the rest.
    std::optional<FileIdentity> report;
    Scanner scanner;
    FindLister lister;
    ScanPool& pool;
    // The directory of the files pass under way, held for the pool's
    // workers; refused when the pool could hold it neither then nor once
    // emptied.
    WindowDirectory passDirectory = nullptr;
    bool passDirectoryRefused = false;
    // The path of the file at the head of the pool is on the screen: shown
    // while the walk waited on it, or as it took it back.
    bool headShown = false;
    // The processor time spent scanning files here, when measured, and how
    // many scans were timed.
    bool timed = false;
    double scanSeconds = 0;
    std::uint64_t timings = 0;
};

void show(std::string_view shown) {
    consoleWriteGlyphsOnNewLine(shown);
}

// After each file: signals act, and records found a while ago reach the file.
void afterFile(SearchState& state) {
    // Looking costs nothing; acting (which also empties the wake-up pipe, a
    // system call) only when a signal came. Start-up points these hooks at
    // the terminal's signals.
    if (interruptPending()) actOnInterrupts();
    state.report.flushIfDue();
}

// Scans the file `name` in the open directory `directoryFd` (on `device`)
// here, its path shown as `shown`.
void scanHere(Walk& walk, std::string_view shown, int directoryFd, std::uint64_t device,
              std::uint64_t inode, const char* name) {
    const double before = walk.timed ? threadProcessorSeconds() : 0;
    InputFile file(walk.fs, {directoryFd, device, walk.report, inode}, name);
    file.closeWith(walk.pool.walkFiles());
    const bool asks = walk.pool.walkAsks();
    if (asks) file.askFirstBlock(ScanPool::walkReadFirstBlock, &walk.pool);
    walk.scanner.scanFile(shown, file);
    if (walk.timed) {
        walk.scanSeconds += threadProcessorSeconds() - before;
        ++walk.timings;
    }
    if (asks) walk.pool.startReadersIfDue();
}

// Shows the path of the file at the head, once: while the walk waits on it
// (a worker, or the walk lending a hand, reads it), else as it takes it back.
void showHead(Walk& walk, const ScanPool::Head& head) {
    if (walk.headShown) return;
    show(head.shown);
    walk.headShown = true;
}

// Shows the head file and writes its records, scanning it here when it is
// the walk's to scan; the next file becomes the head.
void commitHead(Walk& walk, const ScanPool::Head& head) {
    if (head.turn == ScanPool::Head::Turn::none || head.turn == ScanPool::Head::Turn::notYet)
        return;
    showHead(walk, head);
    if (head.turn == ScanPool::Head::Turn::yours ||
        head.scan->outcome == FileScan::Outcome::leftToWalk) {
        scanHere(walk, head.shown, head.directory, head.device, head.inode, head.name);
    } else {
        walk.scanner.commit(head.shown, *head.scan);
    }
    walk.pool.pop();
    walk.headShown = false;
    afterFile(walk.state);
}

// Takes back the file at the head of the pool in its turn: shows it and
// writes what a worker found in it, or scans it here. With `wait`, waits a
// moment for it at most. False when there was none to take.
bool takeHead(Walk& walk, bool wait) {
    const ScanPool::Head head = walk.pool.head(wait);
    switch (head.turn) {
        case ScanPool::Head::Turn::none:
            return false;
        case ScanPool::Head::Turn::notYet:
            if (!wait) return false;
            // A worker is long at the file the walk waits for: its path is
            // shown, as when the walk reads a long file itself, and the
            // screen keeps up and signals act while the worker reads on.
            showHead(walk, head);
            keepAlive();
            return true;
        default:
            commitHead(walk, head);
            return true;
    }
}

// The directory of the walk at the shown path `shown` exists but could not be
// listed: its record comes in the walk's order, after those of every file
// found before it.
void recordUnlistable(Walk& walk, std::string_view shown) {
    while (takeHead(walk, true)) {
    }
    writeUnableToOpen(walk.state.report, shown);
}

// Takes back, in their turn, the files at the head of the pool that a
// worker has scanned whole; scans none here.
void takeScanned(Walk& walk) {
    for (;;) {
        const ScanPool::Head head = walk.pool.head(false);
        if (head.turn != ScanPool::Head::Turn::scanned ||
            head.scan->outcome == FileScan::Outcome::leftToWalk)
            return;
        takeHead(walk, false);
    }
}

// Takes back the file at the head of the pool when it was scanned, or scans
// it here when no worker has taken it; false when a worker scans it still.
bool takeClaimed(Walk& walk) {
    const ScanPool::Head head = walk.pool.claimHead();
    if (head.turn == ScanPool::Head::Turn::none || head.turn == ScanPool::Head::Turn::notYet)
        return false;
    commitHead(walk, head);
    return true;
}

// The walk's chores while it reads a long file, waits for a worker or lists
// a huge directory (keep_alive.h): what it found reaches the report.
void flushChore(void* walk) {
    static_cast<Walk*>(walk)->state.report.flushIfDue();
}

void catchUpChore(void* context) {
    Walk& walk = *static_cast<Walk*>(context);
    // Whatever was scanned, in turn; and the file at the head when no worker
    // has taken it, as while a worker lists a directory the walk waits for.
    while (takeClaimed(walk)) {
    }
    // The head is being read meanwhile, by a worker or by the walk lending
    // a hand with it: a long file's path is on the screen while it is read.
    const ScanPool::Head head = walk.pool.head(false);
    if (head.turn == ScanPool::Head::Turn::notYet) showHead(walk, head);
    walk.state.report.flushIfDue();
}

// Sets the chores for a walk's length.
class ScopedChores {
  public:
    explicit ScopedChores(Walk& walk) { setWalkChores({flushChore, catchUpChore, &walk}); }
    ~ScopedChores() { setWalkChores({}); }
    ScopedChores(const ScopedChores&) = delete;
    ScopedChores& operator=(const ScopedChores&) = delete;
};

// Hands the file `name` of the files pass under way to the pool: false when
// the pool cannot take it and holds nothing more, and the walk scans it now.
bool handOver(Walk& walk, std::string_view name, std::string_view shown) {
    ScanPool& pool = walk.pool;
    if (!pool.active()) return false;
    while (takeHead(walk, false)) {
    }
    for (;;) {
        if (walk.passDirectory == nullptr && !walk.passDirectoryRefused)
            walk.passDirectory = pool.holdDirectory(walk.lister.record().directoryHandle);
        if (walk.passDirectory != nullptr && pool.hasRoom()) {
            pool.add(walk.passDirectory, walk.lister.record().device, walk.lister.record().inode,
                     name, shown);
            return true;
        }
        if (pool.empty()) {
            walk.passDirectoryRefused = walk.passDirectory == nullptr;
            return false;
        }
        takeHead(walk, true);
    }
}

// What one reading of the thread's processor clock costs it: the least of a
// few runs of readings back to back.
double threadClockReadingSeconds() {
    constexpr int readings = 64;
    double least = 1;
    for (int run = 0; run < 4; ++run) {
        const double first = threadProcessorSeconds();
        double last = first;
        for (int i = 0; i < readings; ++i)
            last = threadProcessorSeconds();
        least = std::min(least, (last - first) / readings);
    }
    return least;
}

}  // namespace

FileSystem& fileSystemOf(const WalkOptions& options) {
    return options.fileSystem != nullptr ? *options.fileSystem : posixFileSystem();
}

WalkCounts walkDirectory(SearchState& state, WalkRoot root, std::string_view fileSpec,
                         const WalkOptions& options) {
    // Depth first, as a recursion over the levels would go: each directory's
    // files, found with find first and find next in its files pass, then
    // each subdirectory its "*." pass finds, walked whole before the next is
    // listed. Every directory is reached from the one above it, from a root
    // opened once here. On a machine with more than one processor the files
    // are handed to the pool's workers as they are found and taken back in
    // the same order, while this thread lists on.
    FileSystem& fs = fileSystemOf(options);
    const double clockReading = options.timeOrderedWork ? threadClockReadingSeconds() : 0;
    const double started = options.timeOrderedWork ? threadProcessorSeconds() : 0;
    const std::string dir = root.path;
    WalkListing listing(fs, std::move(root));
    // A pattern without a directory part names the files of each directory
    // the walk lists: those listed ahead have them matched ahead too.
    const std::string_view filesPattern =
        fileSpec.find('/') == std::string_view::npos ? fileSpec : std::string_view();
    ScanPool pool(fs, state.lookFor, state.report, &listing.exactListing(), options, filesPattern);
    if (pool.mayBeActive()) listing.onGivingBack([&pool] { pool.stop(); });
    if (pool.active()) listing.closeWith(&pool);
    if (pool.releasesLater()) listing.releaseWith(&pool);
    listing.listAheadWith(pool.ahead());
    Walk walk{.fs = fs,
              .state = state,
              .report = {},
              .scanner = Scanner(state),
              .lister = FindLister(listing),
              .pool = pool,
              .timed = options.timeOrderedWork};
    if (state.report.isOpen()) walk.report = state.report.identity();
    const ScopedChores chores(walk);
    WalkOrder order(walk.lister, dir, fileSpec);
    // Files are found in the pattern's own directory and joined to it.
    const std::string_view prefix =
        state.allDirectories != 0 ? std::string_view(state.drivePrefix) : "";
    // The shown path follows the walk's path a name at a time, and each file
    // found only puts its name after it: nothing as long as the path is
    // copied for a directory or a file.
    std::string shown;  // the shown path of the current file
    std::size_t nameAt = 0;
    bool recorded = false;  // the directory the walk is in has its record
    for (WalkStep step; order.next(step);) {
        if (step.kind != WalkStep::Kind::fileFound) {
            walk.passDirectory = nullptr;
            walk.passDirectoryRefused = false;
            if (step.kind == WalkStep::Kind::entered) {
                recorded = false;
                if (order.path().size() == step.name.size()) {
                    shown.assign(prefix);
                    shown += step.name;  // the root's path
                } else {
                    shown.resize(prefix.size() + order.path().size() - step.name.size() - 1);
                    shown += '/';
                    shown += step.name;
                }
            }
            // Both passes of a directory may fail to list it: one record.
            if (step.kind == WalkStep::Kind::listed && !step.read &&
                walk.lister.record().unlistable && !recorded) {
                recorded = true;
                std::string directory(prefix);
                directory += order.path().empty() ? "/" : order.path();
                recordUnlistable(walk, directory);
            }
            if (step.kind == WalkStep::Kind::listed && step.filesPass) {
                shown.resize(prefix.size() + order.path().size());
                if (!order.specDirectory().empty()) {
                    shown += '/';
                    shown += order.specDirectory();
                }
                shown += '/';
                nameAt = shown.size();
            }
            // Records found a while ago reach the file even when no more
            // come: those of files the workers have scanned meanwhile too.
            takeScanned(walk);
            state.report.flushIfDue();
            continue;
        }
        shown.resize(nameAt);
        shown += step.name;
        if (handOver(walk, step.name, shown)) continue;
        const FindRecord& record = walk.lister.record();
        show(shown);
        scanHere(walk, shown, record.directoryFd, record.device, record.inode, record.name.c_str());
        afterFile(state);
    }
    while (takeHead(walk, true)) {
    }
    walk.passDirectory = nullptr;
    listing.onGivingBack(nullptr);
    listing.closeWith(nullptr);
    listing.releaseWith(nullptr);
    listing.listAheadWith(nullptr);
    const ScanPool::Counts poolCounts = pool.counts();
    WalkCounts counts{.workers = poolCounts.workers,
                      .readers = poolCounts.readers,
                      .handedOver = poolCounts.handedOver,
                      .scannedAway = poolCounts.scannedAway,
                      .listedAhead = poolCounts.listedAhead};
    if (options.timeOrderedWork) {
        counts.walkSeconds = threadProcessorSeconds() - started;
        counts.timingSeconds =
            static_cast<double>(walk.timings + poolCounts.helpTimings) * clockReading;
        counts.orderedSeconds =
            counts.walkSeconds - walk.scanSeconds - poolCounts.helpSeconds - counts.timingSeconds;
    }
    return counts;
}

WalkCounts walkDirectory(SearchState& state, std::string_view dir, std::string_view fileSpec,
                         const WalkOptions& options) {
    return walkDirectory(state, openWalkRootByPath(fileSystemOf(options), dir), fileSpec, options);
}

}  // namespace mirvo
