#include "platform/input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/directory_reading.h"
#include "platform/open_path.h"
#include "platform/read_ahead.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace mirvo {
namespace {

constexpr int scanOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// One buffer for every input file: only one is read at a time. The slack
// after the block lets the searches read a little past its end.
alignas(64) char sharedBlock[inputBlockSize + 64];

// Between the blocks of a long file: the screen stays alive and an
// interruption acts.
void keepAlive() {
    terminalMaybeRepaint();
    if (signalPending()) checkSignals();
}

}  // namespace

InputFile::InputFile(const FindRecord& record, std::string_view path) {
    if (takeReadAheadFile(filesFound(), path, identity_)) {
        readAhead_ = true;
        return;
    }
    if (record.directoryFd >= 0) {
        int fd;
        do {
            fd = ::openat(record.directoryFd, record.name.c_str(), scanOpenFlags);
        } while (fd < 0 && errno == EINTR);
        adopt(fd);
    } else {
        adopt(openPath(path, scanOpenFlags));
    }
}

InputFile::InputFile(std::string_view path) {
    adopt(openPath(path, scanOpenFlags));
}

void InputFile::adopt(int fd) {
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    listedSize_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
    closeNow();
}

void InputFile::closeNow() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (readAhead_) releaseReadAheadFile();
    readAhead_ = false;
}

InputFile::Block InputFile::read() {
    if (readAhead_) {
        if (blocksRead_++ > 0) keepAlive();
        const ReadAheadBlock block = nextReadAheadBlock(readFailed_);
        if (block.size == 0) closeNow();
        return {block.data, block.size};
    }
    if (fd_ < 0) return {sharedBlock, 0};
    if (atEnd_) {
        closeNow();
        return {sharedBlock, 0};
    }
    if (blocksRead_++ > 0) keepAlive();
    for (;;) {
        const ssize_t n = ::read(fd_, sharedBlock, inputBlockSize);
        if (n > 0) {
            // Most files are smaller than a block: a short read that brings
            // the file to the size it had at opening is its end, and saves a
            // second read only to learn so. A file that grew, or one that
            // gives no size (as some special files do), is read on to the
            // read that returns nothing.
            bytesRead_ += static_cast<std::uint64_t>(n);
            atEnd_ = static_cast<std::size_t>(n) < inputBlockSize && bytesRead_ == listedSize_;
            return {sharedBlock, static_cast<std::size_t>(n)};
        }
        if (n < 0 && errno == EINTR) {
            checkSignals();
            continue;
        }
        // End of file or a read error: either way the file ends here.
        readFailed_ = n < 0;
        closeNow();
        return {sharedBlock, 0};
    }
}

}  // namespace mirvo
