#include "platform/files/posix/open_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/files/unique_fd.h"

namespace mirvo {
namespace {

constexpr std::size_t stepLimit = PATH_MAX - 1;

int openAt(int dirFd, const std::string& path, int flags) {
    int fd;
    do {
        fd = ::openat(dirFd, path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int openPath(std::string_view path, int flags) {
    if (path.size() <= stepLimit) return openAt(AT_FDCWD, std::string(path), flags);
    // Walk down in steps that each fit the limit, cut at a '/'. Until the
    // first step, the walk starts from the working directory.
    UniqueFd reached;
    const auto from = [&reached] { return reached.valid() ? reached.get() : AT_FDCWD; };
    std::string step;
    while (path.size() > stepLimit) {
        std::size_t cut = path.rfind('/', stepLimit);
        if (cut == std::string_view::npos || cut == 0) {
            // A single name longer than the limit cannot exist.
            reached.reset();
            errno = ENAMETOOLONG;
            return -1;
        }
        step.assign(path.substr(0, cut));
        UniqueFd next(openAt(from(), step, O_RDONLY | O_DIRECTORY | O_NOCTTY));
        if (!next.valid()) return -1;
        reached = std::move(next);
        path.remove_prefix(cut + 1);
        while (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
    }
    step.assign(path.empty() ? std::string_view(".") : path);
    const int fd = openAt(from(), step, flags);
    const int saved = errno;
    reached.reset();
    errno = saved;
    return fd;
}

}  // namespace mirvo
