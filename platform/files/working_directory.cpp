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

// The working directory itself, held from start-up.
struct HeldWorkingDirectory {
    bool tried = false;
    UniqueFd fd;  // only to step through: no right to read it needed
    DirectoryIdentity identity;
};
HeldWorkingDirectory heldWorkingDirectory;

UniqueFd openToStep(int parent, const char* name, DirectoryIdentity& identity) {
    FileStatus status;
    UniqueFd fd = fileSystem().openDirectory(parent, name, DirectoryUse::stepping, status);
    if (fd.valid()) identity = {status.device, status.inode};
    return fd;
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

bool holdWorkingDirectory() {
    HeldWorkingDirectory& held = heldWorkingDirectory;
    held.tried = true;
    held.fd = openToStep(workingDirectoryFd, ".", held.identity);
    return held.fd.valid();
}

std::string openWalkRoot(std::string_view workingDirectory, bool wholeFileSystem) {
    HeldWorkingDirectory& held = heldWorkingDirectory;
    if (!held.tried) holdWorkingDirectory();
    std::string path(workingDirectory);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    UniqueFd root;
    DirectoryIdentity identity = held.identity;
    if (held.fd.valid()) {
        UniqueFd climbed;
        int at = held.fd.get();
        while (wholeFileSystem) {
            DirectoryIdentity above;
            UniqueFd parent = openToStep(at, "..", above);
            // The top of the tree is its own parent.
            if (!parent.valid() || above.device != identity.device || above == identity) break;
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) path.resize(slash == 0 ? 1 : slash);
            climbed = std::move(parent);
            at = climbed.get();
            identity = above;
        }
        DirectoryIdentity opened;
        root = openDirectoryAt(at, ".", Opener::walk, opened);
        if (opened != identity) root.reset();
    }
    if (wholeFileSystem && path == "/") path.clear();
    useWalkRoot(path, std::move(root), identity);
    return path;
}

}  // namespace mirvo
