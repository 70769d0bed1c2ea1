/*
 * Collects appended bytes in a fixed buffer and writes them out when flush() is called or the
 * buffer fills. The number, attribute and move helpers pass this object to free functions in the
 * namespace. Attach a descriptor before appending, since attach() discards bytes not yet flushed.
 */
#include "platform/terminal/terminal_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/terminal/escape_sequences.h"

namespace mirvo {

void TerminalOutput::attach(int fd) {
    fd_ = fd;
    size_ = 0;
    broken_ = false;
}

void TerminalOutput::append(std::string_view text) {
    while (!text.empty()) {
        // Of 70000 bytes appended to an empty buffer, 65536 are copied and flushed, and 4464 stay
        // buffered.
        if (size_ == sizeof bytes_) flush();
        const std::size_t part = std::min(text.size(), sizeof bytes_ - size_);
        std::memcpy(bytes_ + size_, text.data(), part);
        size_ += part;
        text.remove_prefix(part);
    }
}

void TerminalOutput::appendNumber(int n) {
    // Qualified because the member's own name hides the free function.
    mirvo::appendNumber(*this, n);
}

void TerminalOutput::appendAttribute(int from, std::uint8_t to) {
    mirvo::appendAttribute(*this, from, to);
}

void TerminalOutput::appendMove(int row, int column) {
    mirvo::appendMove(*this, row, column);
}

void TerminalOutput::flush() {
    const char* data = bytes_;
    std::size_t left = size_;
    // Emptied before any return, so append() finds room even when detached or broken.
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
            // The unwritten rest is dropped, but broken_ stays false, so later flushes try again.
            if (::poll(&ready, 1, 1000) <= 0) return;
        } else {
            // EIO after a hang-up, EPIPE from a closed pipe: nobody reads.
            broken_ = true;
            return;
        }
    }
}

}  // namespace mirvo
