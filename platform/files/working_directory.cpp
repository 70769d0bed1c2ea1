/*
 * Finds the top of a file system by climbing from a directory through its parents for as long as
 * the device number stays the same.
 */
#include "platform/files/working_directory.h"

#include "platform/files/file_system.h"

namespace mirvo {

std::optional<std::string> readWorkingDirectory(FileSystem& fs) {
    return fs.workingDirectory();
}

std::string fileSystemRoot(std::string_view dir, const DeviceLookup& deviceOf) {
    std::string current(dir);
    while (current.size() > 1 && current.back() == '/')
        current.pop_back();
    const std::optional<std::uint64_t> device = deviceOf(current);
    if (!device) return current;
    while (current != "/") {
        const std::size_t slash = current.rfind('/');
        // A slash at position 0 means the parent is the root: "/home" gives "/", while "/home/ann"
        // gives "/home".
        const std::string parent = slash == 0 ? std::string("/") : current.substr(0, slash);
        // A parent that cannot be looked up differs from the device too, so the climb ends below
        // it.
        if (deviceOf(parent) != device) break;
        current = parent;
    }
    return current;
}

std::string fileSystemRoot(FileSystem& fs, std::string_view dir) {
    return fileSystemRoot(dir, [&fs](const std::string& path) -> std::optional<std::uint64_t> {
        FileStatus status;
        if (!fs.lookAtPath(path, status)) return std::nullopt;
        return status.device;
    });
}

}  // namespace mirvo
