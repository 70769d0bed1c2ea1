#pragma once
// The directory walk: depth first from `dir`, each directory's files that
// match fileSpec first (each path shown in the console's window, then
// scanned), then its subdirectories whose names have no extension. The report
// itself, under whatever name the walk reaches it (its device and inode are
// what count), is shown but never counted or scanned; every other file is,
// whatever its name. Links are never followed and no other file system is
// entered.

#include <cstdint>
#include <functional>
#include <string_view>

#include "search/listing.h"
#include "search/search_state.h"

namespace mirvo {

class FileSystem;

// What a walk is made with. The run takes the defaults; tests and the bench
// set the rest.
struct WalkOptions {
    // The file system walked, read and opened through, which outlives the
    // walk; null: the system's.
    FileSystem* fileSystem = nullptr;
    // The workers that scan the walk's files and list its directories ahead
    // of it: -1 as the processors the program may use allow (one fewer than
    // those, at most 32, none on one processor); else this many, whatever
    // the machine (0: the walk does everything itself). Fewer may start
    // under a low descriptor limit, or where the system will not start them.
    int workers = -1;
    // Readers beyond the workers, started once a worker's read (or without
    // workers, the walk's own) waits on storage (a cold cache), so that many
    // reads are in flight while the processors wait; where the workers list
    // no directories ahead, the readers do: -1 as many as bring the workers
    // to 16 (within the descriptor limit); else this many, whatever the
    // machine.
    int readers = -1;
    // Called on a worker each time it has scanned a file.
    std::function<void()> onScanned;
    // Measures the processor time the walk's thread spends on what must be
    // done in the walk's order (WalkCounts::orderedSeconds).
    bool timeOrderedWork = false;
};

// The file system a walk with `options` goes through.
FileSystem& fileSystemOf(const WalkOptions& options);

// What a walk did beside what it found.
struct WalkCounts {
    int workers = 0;                // workers started (readers among them)
    int readers = 0;                // readers started when reads waited on storage
    std::uint64_t handedOver = 0;   // files handed to them
    std::uint64_t scannedAway = 0;  // of those, scanned by a worker or by the walk
                                    // helping one, not left to the walk
    std::uint64_t listedAhead = 0;  // directories listed ahead of the walk and taken
    // With timeOrderedWork: the walk thread's processor time, and the part
    // of it not spent scanning files (its own or a worker's): listing what
    // no worker listed ahead, taking listings and results in order, showing,
    // writing records. Each file scanned is timed with two readings of the
    // thread's clock, a system call each (some 1 µs on a virtual machine),
    // about one of which falls outside the time taken off for the scan:
    // timingSeconds, that cost, is taken off orderedSeconds too.
    double walkSeconds = 0;
    double orderedSeconds = 0;
    double timingSeconds = 0;
};

// A walk from `root`, whose path has no trailing '/' except when it is the
// root itself ("/"); the empty text stands for the root in the
// whole-file-system scope. `fileSpec` is the pattern as typed: a directory
// part in it names a directory of this case-sensitive file system, and the
// files found there are shown under it.
WalkCounts walkDirectory(SearchState& state, WalkRoot root, std::string_view fileSpec,
                         const WalkOptions& options = {});
// The same from the directory `dir`, opened by its path (tests, tools).
WalkCounts walkDirectory(SearchState& state, std::string_view dir, std::string_view fileSpec,
                         const WalkOptions& options = {});

}  // namespace mirvo
