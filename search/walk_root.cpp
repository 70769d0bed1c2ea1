#include "search/walk_root.h"

#include <cerrno>
#include <string>

#include "platform/files/file_system.h"
#include "search/directory_chain.h"

namespace mirvo {
namespace {

UniqueFd openToStep(FileSystem& fs, int parent, const char* name, FileIdentity& identity) {
    FileStatus status;
    UniqueFd fd = fs.openDirectory(parent, name, DirectoryUse::stepping, status);
    if (fd.valid()) identity = {status.device, status.inode};
    return fd;
}

}  // namespace

HeldDirectory holdWorkingDirectory(FileSystem& fs) {
    HeldDirectory held;
    held.fd = openToStep(fs, workingDirectoryFd, ".", held.identity);
    return held;
}

WalkRoot openWalkRoot(FileSystem& fs, const HeldDirectory& held, std::string_view workingDirectory,
                      bool wholeFileSystem) {
    WalkRoot root;
    std::string& path = root.path;
    path.assign(workingDirectory);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    FileIdentity identity = held.identity;
    if (held.fd.valid()) {
        UniqueFd climbed;
        int at = held.fd.get();
        while (wholeFileSystem) {
            FileIdentity above;
            UniqueFd parent = openToStep(fs, at, "..", above);
            // The top of the tree is its own parent.
            if (!parent.valid() || above.device != identity.device || above == identity) break;
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) path.resize(slash == 0 ? 1 : slash);
            climbed = std::move(parent);
            at = climbed.get();
            identity = above;
        }
        FileIdentity opened;
        root.fd = openDirectoryAt(fs, at, ".", Opener::walk, opened);
        // One that may be entered but not read (as a home directory of mode
        // 711 is to others) has its record, as it would from above.
        if (!root.fd.valid())
            root.unlistable = cannotBeListed(errno);
        else if (opened != identity)
            root.fd.reset();
    }
    if (wholeFileSystem && path == "/") path.clear();
    root.identity = identity;
    return root;
}

}  // namespace mirvo
