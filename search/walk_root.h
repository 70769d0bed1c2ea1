#pragma once
// Where a walk starts: the working directory, held open from start-up, or
// the root of the file system that holds it.

#include <string>
#include <string_view>

namespace mirvo {

// Holds the working directory itself ("."), opened once: the next walks
// start from it whatever its path names by then (a directory renamed above
// it, a link or a file system put in its path's place). Called at start-up,
// before anything waits for the user; false when it cannot be opened.
bool holdWorkingDirectory();

// Readies the next walk from the path it returns to start from the held
// working directory (held now when it was not yet): the directory itself,
// or, for the whole file system, the root of the file system that holds it,
// reached by climbing from it through ".." while the device stays the same
// and the top is not reached. No path is opened: `workingDirectory` (the
// path as read) is only cut one name for each level climbed, to show; the
// empty text stands for "/". When the directory cannot be opened the walk
// finds nothing.
std::string openWalkRoot(std::string_view workingDirectory, bool wholeFileSystem);

}  // namespace mirvo
