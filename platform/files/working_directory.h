#pragma once
// The working directory and the file system that holds it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo {

class FileSystem;

// The working directory as the system reports it, or nothing when it cannot
// be read (it was deleted, or a directory above it cannot be searched).
std::optional<std::string> readWorkingDirectory(FileSystem& fs);

// The device a path lies on, or nothing when it cannot be looked up.
using DeviceLookup = std::function<std::optional<std::uint64_t>(const std::string& path)>;

// The root of the file system that holds the absolute directory `dir`: the
// highest directory above it on the same device ("/" when that is the whole
// way up).
std::string fileSystemRoot(std::string_view dir, const DeviceLookup& deviceOf);
// Each directory's device looked up through `fs`.
std::string fileSystemRoot(FileSystem& fs, std::string_view dir);

}  // namespace mirvo
