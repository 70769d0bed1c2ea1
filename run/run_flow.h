#pragma once

#include "search/search_state.h"

namespace mirvo {

// From a created report to the end of the run: the main screen and the scope
// prompt, then either the abort screen or the search and the summary.
[[noreturn]] void runFlow(SearchState& state);

}  // namespace mirvo
