#pragma once
// The walk's workers as the tests run them: none (the walk does everything
// itself, as on one processor), one, two, eight and thirty-two, whatever the
// machine. Every count must give the same report.

#include <string>

#include "search/walker.h"

namespace mirvo {

inline constexpr int workerCounts[] = {0, 1, 2, 8, 32};

inline std::string workersName(int workers) {
    if (workers == 0) return "no worker";
    return std::to_string(workers) + (workers == 1 ? " worker" : " workers");
}

// A walk with `workers` workers, whatever the machine, through `fs` (null:
// the system's file system), and no readers: those start once reads wait on
// storage, which on a loaded machine the page cache may make happen at any
// moment; a test that wants them makes reads wait through a twin and sets
// how many.
inline WalkOptions withWorkers(int workers, FileSystem* fs = nullptr) {
    WalkOptions options;
    options.workers = workers;
    options.readers = 0;
    options.fileSystem = fs;
    return options;
}

}  // namespace mirvo
