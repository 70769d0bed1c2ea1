#pragma once
// The system's table of mounts (/proc/self/mountinfo): where file systems
// are mounted, and on which.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {

struct MountEntry {
    std::uint64_t id = 0;
    std::uint64_t parent = 0;  // the id of the mount it is mounted on
    unsigned major = 0;        // the mounted file system's device
    unsigned minor = 0;
    std::string point;  // where it is mounted
};

// Every line of a mountinfo table, its mount point as the path it stands for
// (the table writes a space, tab, line feed and backslash in a path as a
// backslash and three octal digits). A line it cannot read is passed over.
std::vector<MountEntry> mountTableFrom(std::string_view table);

}  // namespace mirvo
