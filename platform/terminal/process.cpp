#include "platform/terminal/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/unique_fd.h"
#include "platform/terminal/terminal.h"

namespace mirvo {

void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // open() takes the lowest free descriptor: this one.
        // Any other is closed by its owner.
        UniqueFd opened(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
        if (opened.get() == fd) opened.release();
    }
}

void endProcess() {
    terminalFinish();
    std::_Exit(0);
}

}  // namespace mirvo
