#include "platform/files/input_file.h"

#include <errno.h>

#include <string>
#include <utility>

#include "platform/files/descriptor_budget.h"
#include "platform/files/file_system.h"
#include "platform/files/keep_alive.h"

namespace mirvo {
namespace {

// One buffer for every input file read on the walk's thread: only one is
// read there at a time.
alignas(64) char sharedBlock[inputBlockSize + inputBlockSlack];
constexpr FileReader walkReader{sharedBlock, true};

// Keeps a file opened by its path only when it is a regular file.
ScanFile checkedRegular(FileSystem& fs, UniqueFd fd) {
    if (!fd.valid()) return {};
    FileStatus status;
    if (!fs.status(fd.get(), status) || status.kind != FileKind::regular) {
        fd.reset();
        errno = 0;
        return {};
    }
    return {std::move(fd), {status.device, status.inode}, status.size};
}

// What openForScanning checks once the file is opened (or its open failed
// with `error`): the file looked at as `identity`, or named by the listing.
ScanFile checkOpened(FileSystem& fs, const ScanPlace& place, const FileIdentity& identity,
                     UniqueFd fd, int error) {
    ScanFile none;
    if (!fd.valid()) {
        none.shortOfDescriptors = outOfDescriptors(error);
        errno = error;
        return none;
    }
    FileStatus opened;
    if (!fs.status(fd.get(), opened) || opened.kind != FileKind::regular) {
        errno = 0;
        return none;
    }
    const FileIdentity openedIdentity{opened.device, opened.inode};
    // Looked at first: the file opened is the one looked at, nothing was
    // swapped in between. Named by the listing: a plain file that took the
    // name since is read, but only on its directory's file system, and
    // never when it is the report.
    if (place.inode == 0 ? openedIdentity != identity : opened.device != place.device) {
        errno = 0;
        return none;
    }
    if (place.report && openedIdentity == *place.report) {
        none.isReport = true;
        return none;
    }
    return {std::move(fd), openedIdentity, opened.size};
}

}  // namespace

ScanFile openForScanning(FileSystem& fs, const ScanPlace& place, const char* name) {
    ScanFile none;
    // Where the listing gave no inode that is the file's own, the entry is
    // looked at first.
    const bool look = place.inode == 0;
    FileStatus looked;
    FileIdentity identity{place.device, place.inode};
    if (look) {
        if (!fs.lookAt(place.directory, name, looked)) return none;
        identity = {looked.device, looked.inode};
    }
    // The report is known without opening it, readable or not.
    if (place.report && identity == *place.report) {
        none.isReport = true;
        return none;
    }
    // What is not a plain file of this file system is never opened: a pipe
    // would block, a device could act on being opened. A file mounted on the
    // entry shows its own file system's device; on an overlay file system
    // files may show the device of the layer they lie in, so there another
    // device is asked whether it is a mount's.
    if (look &&
        (looked.kind != FileKind::regular ||
         (looked.device != place.device && (fs.filesShowTheirDirectorysDevice(place.directory) ||
                                            fs.isMountRoot(place.directory, name)))))
        return none;
    // Where the listing named the file, nothing is mounted in its directory
    // and the listing said it was a plain file: the look is saved, and what
    // is opened is checked instead (opening does not wait, even on a pipe
    // swapped in since).
    UniqueFd fd = fs.openForScanning(place.directory, name);
    const int error = fd.valid() ? 0 : errno;
    return checkOpened(fs, place, identity, std::move(fd), error);
}

bool opensWithOthers(const ScanPlace& place) {
    return place.inode != 0 &&
           !(place.report && *place.report == FileIdentity{place.device, place.inode});
}

ScanFile checkedForScanning(FileSystem& fs, const ScanPlace& place, UniqueFd fd, int error) {
    return checkOpened(fs, place, {place.device, place.inode}, std::move(fd), error);
}

InputFile::InputFile(FileSystem& fs, const ScanPlace& place, const char* name)
    : fs_(fs), reader_(walkReader) {
    if (place.directory < 0) return;
    ScanFile file = openForScanning(fs, place, name);
    if (file.shortOfDescriptors) {
        // The program's own descriptors never cost a file.
        giveBackDescriptors();
        file = openForScanning(fs, place, name);
    }
    isReport_ = file.isReport;
    adopt(std::move(file));
}

InputFile::InputFile(FileSystem& fs, std::string_view path) : fs_(fs), reader_(walkReader) {
    adopt(checkedRegular(fs, fs.openForScanningByPath(path)));
}

InputFile::InputFile(FileSystem& fs, ScanFile&& file, const FileReader& reader)
    : fs_(fs), reader_(reader) {
    isReport_ = file.isReport;
    adopt(std::move(file));
}

void InputFile::adopt(ScanFile&& file) {
    fd_ = std::move(file.fd);
    identity_ = file.identity;
    listedSize_ = file.size;
}

InputFile::~InputFile() {
    if (reader_.closer != nullptr && fd_.valid()) reader_.closer->close(std::move(fd_));
}

InputFile::Block InputFile::read() {
    char* const block = reader_.block;
    if (!fd_.valid() || atEnd_) return {block, 0};
    if (blocksRead_++ > 0 && reader_.walkThread) {
        if (reader_.helpsWorkers)
            keepListingAlive();
        else
            keepAlive();
    }
    // Asked once, for the first block: the rest of a file is read ahead by
    // the system.
    bool ask = blocksRead_ == 1 && reader_.firstBlock != nullptr;
    for (;;) {
        const std::size_t asked = reader_.blockSize;
        std::ptrdiff_t n =
            ask ? fs_.readIfInMemory(fd_.get(), block, asked) : fs_.read(fd_.get(), block, asked);
        if (ask) {
            const bool waited = n < 0 && errno == EAGAIN;
            reader_.firstBlock(reader_.context, waited);
            if (waited) n = fs_.read(fd_.get(), block, asked);
        }
        ask = false;
        if (n > 0) {
            bytesRead_ += static_cast<std::uint64_t>(n);
            atEnd_ = readReachesEnd(static_cast<std::size_t>(n), asked, bytesRead_, listedSize_);
            return {block, static_cast<std::size_t>(n)};
        }
        if (n < 0 && errno == EINTR) {
            if (reader_.walkThread) actOnInterrupts();
            continue;
        }
        // End of file or a read error: either way the file ends here.
        atEnd_ = true;
        if (n < 0) {
            readFailed_ = true;
            fd_.reset();
        }
        return {block, 0};
    }
}

std::size_t InputFile::readAgain(std::uint64_t offset, char* buffer, std::size_t size) {
    const int fd = fd_.get();
    if (fd < 0) return 0;
    keepScreenAlive();
    for (;;) {
        const std::ptrdiff_t n = fs_.readAt(fd, buffer, size, offset);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            readAgainFailed_ = true;
            return 0;
        }
    }
}

}  // namespace mirvo
