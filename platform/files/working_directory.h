#pragma once
// The working directory and the file system that holds it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo {

// The working directory as the system reports it, or nothing when it cannot
// be read (it was deleted, or a directory above it cannot be searched).
std::optional<std::string> readWorkingDirectory();

// The device a path lies on, or nothing when it cannot be looked up.
using DeviceLookup = std::function<std::optional<std::uint64_t>(const std::string& path)>;

// The root of the file system that holds the absolute directory `dir`: the
// highest directory above it on the same device ("/" when that is the whole
// way up).
std::string fileSystemRoot(std::string_view dir, const DeviceLookup& deviceOf);
std::string fileSystemRoot(std::string_view dir);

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
