#include "support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>

namespace mirvo {

bool mountPrivateTmpfs(const std::string& mountPoint, const std::string& size) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Mounts made here must not show in the namespace the test came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + size;
    return ::mount("mirvo", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace mirvo
