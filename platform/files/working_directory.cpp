#include "platform/files/working_directory.h"

#include "platform/files/directory_chain.h"
#include "platform/files/directory_reading.h"
#include "platform/files/file_system.h"
#include "platform/files/unique_fd.h"

namespace mirvo {
namespace {

std::optional<DirectoryIdentity> identityOf(const std::string& path) {
    FileStatus status;
    if (!fileSystem().lookAtPath(path, status)) return std::nullopt;
    return DirectoryIdentity{status.device, status.inode};
}

}  // namespace

std::optional<std::string> readWorkingDirectory() {
    return fileSystem().workingDirectory();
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
        const std::optional<DirectoryIdentity> identity = identityOf(path);
        if (!identity) return std::nullopt;
        return identity->device;
    });
}

std::optional<std::string> openWalkRoot(std::string_view workingDirectory, bool wholeFileSystem) {
    DirectoryIdentity identity;
    UniqueFd root = openDirectoryAt(workingDirectoryFd, ".", Opener::walk, identity);
    if (!root.valid()) return std::nullopt;
    std::string path(workingDirectory);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (wholeFileSystem) {
        for (;;) {
            DirectoryIdentity above;
            UniqueFd parent = openDirectoryAt(root.get(), "..", Opener::walk, above);
            // The top of the tree is its own parent.
            if (!parent.valid() || above.device != identity.device || above == identity) break;
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos || path == "/") return std::nullopt;
            path.resize(slash == 0 ? 1 : slash);
            root = std::move(parent);
            identity = above;
        }
    }
    if (identityOf(path) != identity) return std::nullopt;
    if (wholeFileSystem && path == "/") path.clear();
    useWalkRoot(path, std::move(root), identity);
    return path;
}

}  // namespace mirvo
