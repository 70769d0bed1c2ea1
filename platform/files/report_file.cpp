#include "platform/files/report_file.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/files/file_system.h"
#include "text/terminal_text.h"

namespace mirvo {
namespace {

// How long whole records may wait in the buffer.
constexpr std::int64_t flushInterval = 1000;

constexpr std::size_t numberFieldRoom = 24;

// "%6ld ": the number right-aligned in six columns, wider when it needs to
// be, and a blank; written at the end of `digits`.
std::string_view numberField(char (&digits)[numberFieldRoom], std::int64_t lineNumber) {
    char* p = digits + sizeof digits;
    *--p = ' ';
    const bool negative = lineNumber < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(lineNumber)
                                       : static_cast<std::uint64_t>(lineNumber);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    while (digits + sizeof digits - p < 7)
        *--p = ' ';
    return {p, static_cast<std::size_t>(digits + sizeof digits - p)};
}

// Text mode: `text` as `put` is given its pieces, every line feed as
// carriage return, line feed.
template <typename Put>
void inTextMode(std::string_view text, Put put) {
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n')) {
        put(text.substr(0, lf));
        put(std::string_view("\r\n"));
        text.remove_prefix(lf + 1);
    }
    if (!text.empty()) put(text);
}

}  // namespace

std::int64_t coarseMilliseconds() {
    struct timespec now {};
#ifdef CLOCK_MONOTONIC_COARSE
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void appendMatchRecord(std::string& out, std::int64_t lineNumber, std::string_view text) {
    char digits[numberFieldRoom];
    out.append(numberField(digits, lineNumber));
    inTextMode(text, [&out](std::string_view piece) { out.append(piece); });
}

// A report still open when it goes is closed by its descriptor's owner;
// close() is the way to learn whether it was all written.
ReportFile::~ReportFile() = default;

ReportOpenResult ReportFile::open(FileSystem& fs, const char* path) {
    const ReportTarget target = openReportTarget(fs, path);
    openError_ = target.error;
    keptBecause_ = target.kept;
    if (target.result != ReportOpenResult::opened) return target.result;
    UniqueFd fd(target.fd);
    FileStatus status;
    if (!fs.status(fd.get(), status)) {
        openError_ = errno != 0 ? errno : EIO;
        return ReportOpenResult::cannotOpen;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity_]);
    std::unique_ptr<std::uint32_t[]> ends(new (std::nothrow) std::uint32_t[maxEnds_]);
    if (buffer == nullptr || ends == nullptr) {
        openError_ = ENOMEM;
        return ReportOpenResult::cannotOpen;
    }
    fs_ = &fs;
    fd_ = std::move(fd);
    regular_ = target.regular;
    terminal_ = fs.isTerminal(fd_.get());
    oldReport_ = target.oldReport;
    writeError_ = 0;
    identity_ = {status.device, status.inode};
    buffer_ = std::move(buffer);
    ends_ = std::move(ends);
    used_ = 0;
    endCount_ = 0;
    written_ = 0;
    wholeWritten_ = 0;
    failed_ = false;
    lastWriteTime_ = clock_();
    return ReportOpenResult::opened;
}

void ReportFile::checkItsFile() {
    if (!fd_.valid() || failed_ || !regular_) return;
    // Every whole record reaches the file first, wherever it is now.
    flush();
    if (failed_) return;
    // Removed with no name left (rm, its directory removed), or its file
    // system unmounted meanwhile (umount -l): no one can read the records.
    FileStatus status;
    if ((fs_->status(fd_.get(), status) && status.links == 0) || fs_->isUnmounted(fd_.get())) {
        failed_ = true;
        writeError_ = ENOENT;
    }
}

bool ReportFile::isStandardOutput() const {
    FileStatus status;
    return fd_.valid() && regular_ && fs_->status(STDOUT_FILENO, status) &&
           status.kind == FileKind::regular &&
           FileIdentity{status.device, status.inode} == identity_;
}

void ReportFile::clear() {
    if (!oldReport_ || !fd_.valid() || failed_) return;
    oldReport_ = false;
    if (!fs_->truncate(fd_.get(), 0)) {
        failed_ = true;
        writeError_ = errno != 0 ? errno : EIO;
    }
}

void ReportFile::failAfter(std::size_t writtenOfBuffer, int error) {
    failed_ = true;
    writeError_ = error;
    // The last whole record that reached the file: the last one of this
    // buffer that was written in full, or else the last before it.
    const std::uint64_t bufferStart = written_ - writtenOfBuffer;
    for (std::size_t i = 0; i < endCount_ && ends_[i] <= writtenOfBuffer; ++i)
        wholeWritten_ = bufferStart + ends_[i];
    cutBack();
}

void ReportFile::cutBack() {
    if (regular_ && wholeWritten_ < written_ && fs_->truncate(fd_.get(), wholeWritten_)) {
        written_ = wholeWritten_;
    }
}

std::size_t ReportFile::showOnTerminal(std::size_t count, std::size_t& waiting) {
    char* const data = buffer_.get();
    // Never ahead of the bytes read: the text shown takes no more room than
    // the bytes it shows.
    std::size_t shown = 0;
    const auto put = [data, &shown](char c) { data[shown++] = c; };
    std::size_t at = 0;
    for (std::size_t i = 0; i < endCount_; ++i) {
        TerminalText record(TerminalLayout::lines);
        for (; at < ends_[i]; ++at)
            record.feed(static_cast<std::uint8_t>(data[at]), put);
        record.finish(put);
        ends_[i] = static_cast<std::uint32_t>(shown);
    }
    // The start of a record that goes on in the next buffer.
    TerminalText rest(TerminalLayout::lines);
    for (; at < count; ++at)
        rest.feed(static_cast<std::uint8_t>(data[at]), put);
    waiting = static_cast<std::size_t>(rest.waiting());
    return shown;
}

void ReportFile::writeBuffer() {
    writeOut(used_);
}

void ReportFile::writeOut(std::size_t count) {
    // Records never land on an old report's contents.
    if (oldReport_ && count > 0) clear();
    // A terminal is sent what it shows of the records; a file gets them as
    // they are. The bytes from `from` on stay for the next write: those not
    // written out, after any that wait for the rest of their character.
    std::size_t waiting = 0;
    const std::size_t sent = terminal_ ? showOnTerminal(count, waiting) : count;
    const std::size_t from = count - waiting;
    std::size_t done = 0;
    while (!failed_ && done < sent) {
        const std::ptrdiff_t n = fs_->write(fd_.get(), buffer_.get() + done, sent - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing is a full disk.
            failAfter(done, n < 0 && errno != 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    if (!failed_ && endCount_ > 0) wholeWritten_ = written_ - sent + ends_[endCount_ - 1];
    // The start of a record not yet whole waits at the buffer's start
    // (untouched by the text shown, which ends before it).
    if (!failed_ && from < used_) {
        std::memmove(buffer_.get(), buffer_.get() + from, used_ - from);
        used_ -= from;
    } else {
        used_ = 0;
    }
    endCount_ = 0;
    lastWriteTime_ = clock_();
}

void ReportFile::append(const char* data, std::size_t size) {
    if (!fd_.valid() || failed_) return;
    while (size > 0) {
        // A full buffer writes out its whole records, and the record being
        // made moves to its start: what reaches the file ends on a whole
        // record, whenever the run is cut short (kill -9, a second signal).
        // Only a record that fills the buffer alone goes out in pieces.
        if (used_ == capacity_) writeOut(endCount_ > 0 ? ends_[endCount_ - 1] : used_);
        if (failed_) return;
        const std::size_t take = std::min(size, capacity_ - used_);
        std::memcpy(buffer_.get() + used_, data, take);
        used_ += take;
        data += take;
        size -= take;
    }
}

void ReportFile::appendText(std::string_view text) {
    inTextMode(text, [this](std::string_view piece) { append(piece.data(), piece.size()); });
}

void ReportFile::markRecordEnd() {
    if (!fd_.valid() || failed_) return;
    if (used_ == 0) {
        // The record filled the buffer to its last byte: it is all written.
        wholeWritten_ = written_;
    } else if (endCount_ == 0 || ends_[endCount_ - 1] != used_) {
        ends_[endCount_++] = static_cast<std::uint32_t>(used_);
        if (endCount_ == maxEnds_) writeBuffer();
    }
}

void ReportFile::endRecord() {
    markRecordEnd();
    flushIfDue();
}

void ReportFile::writeRecords(std::string_view bytes, std::span<const std::uint32_t> ends) {
    std::size_t from = 0;
    for (const std::uint32_t end : ends) {
        append(bytes.data() + from, end - from);
        markRecordEnd();
        from = end;
    }
    flushIfDue();
}

void ReportFile::flushIfDue() {
    // Only whole records are written ahead of time: an unfinished record
    // waits for its end.
    if (used_ == 0 || failed_ || endCount_ == 0 || ends_[endCount_ - 1] != used_) return;
    if (clock_() - lastWriteTime_ < flushInterval) return;
    writeBuffer();
}

void ReportFile::writeText(std::string_view text) {
    appendText(text);
    endRecord();
}

void ReportFile::writeTextPart(std::string_view text) {
    appendText(text);
}

void ReportFile::startMatchLine(std::int64_t lineNumber) {
    char digits[numberFieldRoom];
    const std::string_view field = numberField(digits, lineNumber);
    append(field.data(), field.size());
}

void ReportFile::writeMatchLine(std::int64_t lineNumber, std::string_view text) {
    startMatchLine(lineNumber);
    writeText(text);
}

void ReportFile::flush() {
    if (!fd_.valid() || failed_) return;
    used_ = endCount_ > 0 ? ends_[endCount_ - 1] : 0;
    writeBuffer();
    // The start of a record longer than the buffer may have gone out.
    if (!failed_) cutBack();
}

bool ReportFile::close() {
    if (!fd_.valid()) return !failed_;
    flush();
    // Closed through the file system, not by the owner: a close that fails
    // (a delayed write error, as on a network file system) means the report
    // was not written, and the run must say so.
    if (!fs_->close(std::move(fd_)) && !failed_) {
        failed_ = true;
        writeError_ = errno != 0 ? errno : EIO;
    }
    buffer_.reset();
    ends_.reset();
    return !failed_;
}

}  // namespace mirvo
