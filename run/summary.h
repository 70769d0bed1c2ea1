#pragma once

#include <cstdint>

#include "search/search_state.h"

namespace mirvo {

// The last screen of a completed search: the totals on a cyan panel, the
// credits panel, the bottom row cleared for the shell's prompt. `reportFailed`
// tells that a write to the report, or its close, failed.
[[noreturn]] void showSummary(const SearchState& state, std::int64_t startTime,
                              std::int64_t endTime, bool reportFailed);

}  // namespace mirvo
