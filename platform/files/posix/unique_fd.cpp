/*
 * Closes the descriptor held, unless it is negative, before storing another.
 */
#include "platform/files/unique_fd.h"

#include <unistd.h>

namespace mirvo {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace mirvo
