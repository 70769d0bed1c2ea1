#pragma once
// Where a walk starts: the working directory, held open from start-up, or
// the root of the file system that holds it.

#include <string_view>

#include "platform/files/file_identity.h"
#include "platform/files/unique_fd.h"
#include "search/listing.h"

namespace mirvo {

class FileSystem;

// The working directory itself (".").
struct HeldDirectory {
    UniqueFd fd;  // only to step through: no right to read it needed
    FileIdentity identity;
};

// Holds the working directory itself, opened once through `fs`: the walks
// start from it whatever its path names by then (a directory renamed above
// it, a link or a file system put in its path's place). Called at start-up,
// before anything waits for the user; its descriptor is invalid when it
// cannot be opened.
HeldDirectory holdWorkingDirectory(FileSystem& fs);

// The root of a walk from the held working directory `held`: the directory
// itself, or, for the whole file system, the root of the file system that
// holds it, reached by climbing from it through ".." while the device stays
// the same and the top is not reached. No path is opened: `workingDirectory`
// (the path as read) is only cut one name for each level climbed, to show;
// the empty text stands for "/". When the directory cannot be opened the
// walk finds nothing.
WalkRoot openWalkRoot(FileSystem& fs, const HeldDirectory& held, std::string_view workingDirectory,
                      bool wholeFileSystem);

}  // namespace mirvo
