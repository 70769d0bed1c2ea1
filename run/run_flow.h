#pragma once

#include "search/search_state.h"

namespace mirvo {

class FileSystem;

// From a created report to the end of the run: the main screen and the scope
// prompt, then either the abort screen or the search and the summary. The
// walk goes through `fs`.
[[noreturn]] void runFlow(SearchState& state, FileSystem& fs);

}  // namespace mirvo
