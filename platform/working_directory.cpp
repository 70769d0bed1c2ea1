#include "platform/working_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/open_path.h"

namespace mirvo {
namespace {

// Opening a directory only to ask its device needs no right to read it.
#ifdef O_PATH
constexpr int directoryLookupFlags = O_PATH | O_DIRECTORY;
#else
constexpr int directoryLookupFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY;
#endif

}  // namespace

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
        if (path.size() < PATH_MAX) {
            if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        } else {
            // A working directory deep below the system's path limit: stat
            // refuses its path, so it is opened step by step instead.
            const int fd = openPath(path, directoryLookupFlags);
            if (fd < 0) return std::nullopt;
            const int result = ::fstat(fd, &st);
            ::close(fd);
            if (result != 0) return std::nullopt;
        }
        return static_cast<std::uint64_t>(st.st_dev);
    });
}

}  // namespace mirvo
