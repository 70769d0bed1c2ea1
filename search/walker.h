#pragma once
// The directory walk: depth first from `dir`, each directory's files that
// match fileSpec first (each path shown in the console's window, then
// scanned), then its subdirectories whose names have no extension. The report
// itself, under whatever name the walk reaches it (its device and inode are
// what count), is shown but never counted or scanned; every other file is,
// whatever its name. Links are never followed and no other file system is
// entered.

#include <functional>
#include <string_view>

#include "search/search_state.h"

namespace mirvo {

// `dir` has no trailing '/' except when it is the root itself ("/"); the
// empty text stands for the root in the whole-file-system scope. `fileSpec`
// is the pattern as typed: a directory part in it names a directory of this
// case-sensitive file system, and the files found there are shown under it.
void walkDirectory(SearchState& state, std::string_view dir, std::string_view fileSpec);

}  // namespace mirvo
