#include "search/walk_root.h"

#include "platform/files/file_system.h"
#include "platform/files/unique_fd.h"
#include "search/directory_chain.h"
#include "search/listing.h"

namespace mirvo {
namespace {

// The working directory itself, held from start-up.
struct HeldWorkingDirectory {
    bool tried = false;
    UniqueFd fd;  // only to step through: no right to read it needed
    FileIdentity identity;
};
HeldWorkingDirectory heldWorkingDirectory;

UniqueFd openToStep(int parent, const char* name, FileIdentity& identity) {
    FileStatus status;
    UniqueFd fd = fileSystem().openDirectory(parent, name, DirectoryUse::stepping, status);
    if (fd.valid()) identity = {status.device, status.inode};
    return fd;
}

}  // namespace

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
    FileIdentity identity = held.identity;
    if (held.fd.valid()) {
        UniqueFd climbed;
        int at = held.fd.get();
        while (wholeFileSystem) {
            FileIdentity above;
            UniqueFd parent = openToStep(at, "..", above);
            // The top of the tree is its own parent.
            if (!parent.valid() || above.device != identity.device || above == identity) break;
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) path.resize(slash == 0 ? 1 : slash);
            climbed = std::move(parent);
            at = climbed.get();
            identity = above;
        }
        FileIdentity opened;
        root = openDirectoryAt(at, ".", Opener::walk, opened);
        if (opened != identity) root.reset();
    }
    if (wholeFileSystem && path == "/") path.clear();
    useWalkRoot(path, std::move(root), identity);
    return path;
}

}  // namespace mirvo
