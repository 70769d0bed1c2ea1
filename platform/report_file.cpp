/*
 * Opens a report without destroying a regular file that holds something else, then sends text to
 * it through one memory buffer. writeMatchLine() and writeText() turn lines into bytes for
 * append(), which flushes when the buffer is full. The first write error sets failed_, after which
 * output is dropped, and close() returns the verdict.
 */
#include "platform/report_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace mirvo {
namespace {

constexpr std::string_view reportSignature = "SEARCHING FOR : \"";

// True when the file at path is the same file as fd and begins with the
// report's first line.
bool beginsLikeReport(const char* path, const struct stat& target) {
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat seen {};
    char head[reportSignature.size()];
    bool report = false;
    // The path is opened a second time here and may lead elsewhere by now, so device and inode
    // must match the descriptor already held before the content counts.
    if (::fstat(fd, &seen) == 0 && seen.st_dev == target.st_dev && seen.st_ino == target.st_ino) {
        std::size_t got = 0;
        // A read may bring fewer bytes than asked, so it is repeated until head is full. A file
        // shorter than the signature ends the loop early and is no report.
        while (got < sizeof head) {
            const ssize_t n = ::read(fd, head + got, sizeof head - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        report = got == sizeof head && std::memcmp(head, reportSignature.data(), got) == 0;
    }
    ::close(fd);
    return report;
}

// A write may take only a part: if 60 of 100 bytes go out, the next turn sends the other 40. An
// interrupted call is repeated.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ReportFile::~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
    delete[] buffer_;
}

ReportOpenResult ReportFile::open(const char* path) {
    // Opened without truncation first: an existing file is only emptied once
    // it is known to be empty or an old report. O_NONBLOCK keeps a FIFO
    // without a reader from hanging the start.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return ReportOpenResult::cannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReportOpenResult::cannotOpen;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        if (!beginsLikeReport(path, st)) {
            ::close(fd);
            return ReportOpenResult::willNotOverwrite;
        }
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return ReportOpenResult::cannotOpen;
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // The flag served only the opening. Left on, a write to a full pipe would return an error at
    // once instead of waiting, and writeAll() would count that as a failure.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    buffer_ = new char[capacity_];
    used_ = 0;
    failed_ = false;
    return ReportOpenResult::opened;
}

void ReportFile::flush() {
    if (fd_ < 0 || used_ == 0) return;
    if (!failed_ && !writeAll(fd_, buffer_, used_)) failed_ = true;
    used_ = 0;
}

void ReportFile::append(const char* data, std::size_t size) {
    if (fd_ < 0 || failed_) return;
    while (size > 0) {
        // Flushing waits until more bytes need room, so text that exactly fills the buffer stays
        // in memory for now.
        if (used_ == capacity_) {
            flush();
            if (failed_) return;
        }
        const std::size_t take = std::min(size, capacity_ - used_);
        std::memcpy(buffer_ + used_, data, take);
        used_ += take;
        data += take;
        size -= take;
    }
}

void ReportFile::writeText(std::string_view text) {
    // Text mode: every line feed goes out as carriage return, line feed.
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) {
            append(text.data(), text.size());
            return;
        }
        append(text.data(), lf);
        append("\r\n", 2);
        text.remove_prefix(lf + 1);
    }
}

void ReportFile::writeMatchLine(std::int64_t lineNumber, std::string_view text) {
    // "%6ld ": the number right-aligned in six columns, wider when it needs to be.
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = ' ';
    const bool negative = lineNumber < 0;
    // Negating as unsigned also works for the lowest 64-bit value, whose positive counterpart does
    // not fit the signed type.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(lineNumber)
                                       : static_cast<std::uint64_t>(lineNumber);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    // Seven is the six columns plus the space already placed: 42 gets four spaces in front,
    // 1234567 none.
    while (digits + sizeof digits - p < 7)
        *--p = ' ';
    append(p, static_cast<std::size_t>(digits + sizeof digits - p));
    writeText(text);
}

bool ReportFile::close() {
    // A repeated call changes nothing and gives the same verdict again.
    if (fd_ < 0) return !failed_;
    flush();
    // A delayed write error may show only when the descriptor is closed, so this result counts
    // too.
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    delete[] buffer_;
    buffer_ = nullptr;
    return !failed_;
}

}  // namespace mirvo
