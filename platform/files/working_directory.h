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

// Opens the directory a walk starts from, once, and has the next walk from
// the path it returns start from that directory instead of its path: the
// working directory itself (`workingDirectory`: its path as read), or, for
// the whole file system, the root of the file system that holds it, found by
// climbing from it through ".." while the device stays the same (the empty
// text when that is "/"). Nothing, and nothing opened, when the directory
// found is not the one its path names.
std::optional<std::string> openWalkRoot(std::string_view workingDirectory, bool wholeFileSystem);

}  // namespace mirvo
