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
#include "screen/utf8.h"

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

long long descriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<long long>(limit.rlim_cur);
}

long freeDescriptors(long enough) {
    const long long limit = descriptorLimit();
    long free = 0;
    // Descriptors inherited from the shell (or a multiplexer, or a test
    // runner) take numbers below the limit like the program's own.
    for (long long fd = 0; free < enough && (limit < 0 || fd < limit); ++fd) {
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
    // The units come in the name's order and cover each byte once.
    std::size_t at = 0;
    Utf8Decoder decoder;
    const auto put = [&](Utf8Unit unit) {
        if (!unit.decoded) {
            const char c = name[at++];
            const auto byte = static_cast<unsigned char>(c);
            line += byte >= 0x20 && byte < 0x7F ? c : '?';
            return;
        }
        const std::size_t length = unit.value < 0x800 ? 2 : unit.value < 0x10000 ? 3 : 4;
        // A C1 control, encoded: an 8-bit escape sequence's start to some
        // terminals.
        if (unit.value <= 0x9F) {
            line += '?';
        } else {
            line += name.substr(at, length);
        }
        at += length;
    };
    for (const char c : name)
        decoder.feed(static_cast<std::uint8_t>(c), put);
    decoder.finish(put);
    line += ": ";
    line += reason;
    return line;
}

const char* systemReason(int error) {
    return std::strerror(error);
}

}  // namespace mirvo
