/*
 * Looks after the process's descriptors and its ways out. Both endings give the terminal back
 * through terminalFinish() before anything else, then leave by _Exit, which runs no destructors or
 * atexit handlers.
 */
#include "platform/terminal/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/unique_fd.h"
#include "platform/terminal/terminal.h"
#include "text/terminal_text.h"

namespace mirvo {

void openClosedStandardDescriptors() {
    // Ascending order matters: once the lower numbers are taken, the lowest free one is fd itself.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // open() takes the lowest free descriptor: this one.
        // Any other is closed by its owner.
        UniqueFd opened(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
        if (opened.get() == fd) opened.release();
    }
}

long long descriptorLimit() {
    struct rlimit limit {};
    // A limit that cannot be read counts as none.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<long long>(limit.rlim_cur);
}

long freeDescriptors(long enough) {
    const long long limit = descriptorLimit();
    long free = 0;
    // Descriptors inherited from the shell (or a multiplexer, or a test
    // runner) take numbers below the limit like the program's own.
    for (long long fd = 0; free < enough && (limit < 0 || fd < limit); ++fd) {
        // Only EBADF means free. With 0 to 4 open and `enough` 10, the count ends after descriptor
        // 14.
        if (::fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF) ++free;
    }
    return free;
}

void endProcess() {
    terminalFinish();
    std::_Exit(0);
}

namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        // An interrupted write is retried and a partial one continued; other errors drop the rest
        // silently.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void endProcessFailed(std::string_view reason) {
    terminalFinish();
    std::string line = "mirvo: ";
    line += reason;
    line += '\n';
    writeAll(2, line);
    std::_Exit(failureStatus);
}

void writeStandardOutput(std::string_view text) {
    writeAll(1, text);
}

std::string nameAndReason(std::string_view name, std::string_view reason) {
    std::string line;
    // Only the name is filtered; the reason is appended as given.
    appendTerminalText(line, name, TerminalLayout::none);
    line += ": ";
    line += reason;
    return line;
}

const char* systemReason(int error) {
    // A later strerror call may overwrite this text.
    return std::strerror(error);
}

}  // namespace mirvo
