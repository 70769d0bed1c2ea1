#pragma once
// One walk of a tree for the tests, as the run flow starts it: the report
// opened, its header record written, the walk, the report closed.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "search/walker.h"

namespace mirvo {

struct Totals {
    std::int64_t files = 0;
    std::int64_t lines = 0;
    std::int64_t matches = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
};

std::ostream& operator<<(std::ostream& out, const Totals& t);

struct WalkRun {
    std::string report;  // the report file's bytes
    Totals totals;
    WalkCounts counts;
};

// A current-directory walk of `dir` for `lookFor` in `fileSpec` (both as
// typed; upper-cased as start-up does), its report written to `report`
// (through the walk's file system, flushed by `reportClock`).
WalkRun walkOnce(const std::string& dir, std::string_view lookFor, std::string_view fileSpec,
                 const std::filesystem::path& report, const WalkOptions& options = {},
                 std::int64_t (*reportClock)() = coarseMilliseconds);

}  // namespace mirvo
