#pragma once
// The walk's workers as the tests run them: none (the walk scans every file
// itself, as on one processor), one, two and eight, whatever the machine.
// Every count must give the same report.

#include <string>

#include "search/scan_pool.h"

namespace mirvo {

inline constexpr int workerCounts[] = {0, 1, 2, 8};

inline std::string workersName(int workers) {
    if (workers == 0) return "no worker";
    return std::to_string(workers) + (workers == 1 ? " worker" : " workers");
}

// Every walk starts `workers` workers while it lasts; then the machine
// decides again.
class ScopedWorkers {
  public:
    explicit ScopedWorkers(int workers) { ScanPool::setWorkersForTesting(workers); }
    ~ScopedWorkers() { ScanPool::setWorkersForTesting(-1); }
    ScopedWorkers(const ScopedWorkers&) = delete;
    ScopedWorkers& operator=(const ScopedWorkers&) = delete;
};

}  // namespace mirvo
