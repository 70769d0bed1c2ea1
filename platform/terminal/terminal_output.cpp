#include "platform/terminal/terminal_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirvo {
namespace {

// PC colour order (black, blue, green, cyan, red ...) to ANSI order (black,
// red, green, yellow, blue ...): bits 0 and 2 swap.
constexpr int ansiColour(int pc) {
    return (pc & 2) | (pc & 1) << 2 | (pc >> 2 & 1);
}

}  // namespace

void TerminalOutput::attach(int fd) {
    fd_ = fd;
    size_ = 0;
    broken_ = false;
}

void TerminalOutput::append(std::string_view text) {
    while (!text.empty()) {
        if (size_ == sizeof bytes_) flush();
        const std::size_t part = std::min(text.size(), sizeof bytes_ - size_);
        std::memcpy(bytes_ + size_, text.data(), part);
        size_ += part;
        text.remove_prefix(part);
    }
}

void TerminalOutput::appendNumber(int n) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && length < 11);
    std::reverse(digits, digits + length);
    append(std::string_view(digits, static_cast<std::size_t>(length)));
}

void TerminalOutput::appendAttribute(int from, std::uint8_t to) {
    const bool all = from < 0;
    const int foreground = to & 0x0F;
    const int background = to >> 4 & 0x07;
    const bool blink = (to & 0x80) != 0;
    bool first = true;
    auto parameter = [&](int n) {
        if (!first) append(';');
        first = false;
        appendNumber(n);
    };
    append("\x1b[");
    // From an unknown state: reset first, so no bold or reverse lingers.
    if (all) parameter(0);
    if (all ? blink : ((from ^ to) & 0x80) != 0) parameter(blink ? 5 : 25);
    if (all || ((from ^ to) & 0x0F) != 0) {
        // Bright colours as SGR 90-97, not as bold, which some terminals
        // draw as a heavier font instead.
        parameter(foreground < 8 ? 30 + ansiColour(foreground) : 90 + ansiColour(foreground - 8));
    }
    if (all || ((from ^ to) & 0x70) != 0) parameter(40 + ansiColour(background));
    append('m');
}

void TerminalOutput::appendMove(int row, int column) {
    append("\x1b[");
    appendNumber(row + 1);
    append(';');
    appendNumber(column + 1);
    append('H');
}

void TerminalOutput::flush() {
    const char* data = bytes_;
    std::size_t left = size_;
    size_ = 0;
    if (fd_ < 0 || broken_) return;
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written > 0) {
            data += written;
            left -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the descriptor non-blocking: wait for room, a while.
            pollfd ready{fd_, POLLOUT, 0};
            if (::poll(&ready, 1, 1000) <= 0) return;
        } else {
            // EIO after a hang-up, EPIPE from a closed pipe: nobody reads.
            broken_ = true;
            return;
        }
    }
}

}  // namespace mirvo
