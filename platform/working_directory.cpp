#include "platform/working_directory.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace mirvo {

std::optional<std::string> readWorkingDirectory() {
    // getcwd with a NULL buffer sizes the text itself: no path length limit.
    std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    if (path == nullptr || path.get()[0] != '/') return std::nullopt;
    return std::string(path.get());
}

std::string fileSystemRoot(std::string_view dir, const DeviceLookup& deviceOf) {
    std::string current(dir);
    while (current.size() > 1 && current.back() == '/')
        current.pop_back();
    const std::optional<std::uint64_t> device = deviceOf(current);
    if (!device) return current;
    while (current != "/") {
        const std::size_t slash = current.rfind('/');
        const std::string parent = slash == 0 ? std::string("/") : current.substr(0, slash);
        if (deviceOf(parent) != device) break;
        current = parent;
    }
    return current;
}

std::string fileSystemRoot(std::string_view dir) {
    return fileSystemRoot(dir, [](const std::string& path) -> std::optional<std::uint64_t> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_dev);
    });
}

}  // namespace mirvo
