#include "platform/listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/directory_reading.h"
#include "search/name_match.h"
#include "platform/open_path.h"
#include "platform/read_ahead.h"

namespace mirvo {
namespace {

FindRecord* transferArea = nullptr;

void closeDirectory(FindRecord& record) {
    if (record.directoryStream != nullptr) {
        ::closedir(static_cast<DIR*>(record.directoryStream));
    } else if (record.directoryFd >= 0) {
        ::close(record.directoryFd);
    }
    record.directoryStream = nullptr;
    record.directoryFd = -1;
}

// The directory that a directories pass found last, as its listing saw it.
// The walk lists it next; opening it by its path then only needs a check that
// the path still leads to that directory.
struct FoundDirectory {
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool valid = false;
};
FoundDirectory lastFound;

std::string_view lastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Lists a directory the walk reads: the one a directories pass has just
// found is expected to be the directory it listed.
DIR* listWalkedDirectory(const std::string& directory, DirectoryReading& reading) {
    const bool found = lastFound.valid && lastComponent(directory) == lastFound.name;
    lastFound.valid = false;
    const ListedDirectory expected{lastFound.device, lastFound.inode};
    return listDirectory(directory, found ? &expected : nullptr, reading);
}

// Opens a directory for listing (see listDirectory); `self` gets its stat.
DIR* openForListing(const std::string& directory, const ListedDirectory* expected,
                    struct stat& self) {
    if (expected != nullptr && directory.size() < PATH_MAX) {
        if (DIR* dir = ::opendir(directory.c_str())) {
            if (::fstat(::dirfd(dir), &self) == 0 &&
                static_cast<std::uint64_t>(self.st_dev) == expected->device &&
                static_cast<std::uint64_t>(self.st_ino) == expected->inode) {
                return dir;
            }
            ::closedir(dir);
        }
    }
    const int fd = openPath(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return nullptr;
    }
    if (::fstat(fd, &self) != 0) {
        ::closedir(dir);
        return nullptr;
    }
    return dir;
}

// Directories get one stat each, for their device; other entries are told
// apart by the type the listing gives, with a stat only where the file system
// gives none.
void readDirectory(DIR* dir, const struct stat& self, DirectoryReading& reading) {
    const int fd = ::dirfd(dir);
    reading.device = static_cast<std::uint64_t>(self.st_dev);
    reading.names.clear();
    reading.entries.clear();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const bool dots = name == "." || name == "..";
        unsigned char type = entry->d_type;
        struct stat st;  // filled only where a stat is made, so not cleared per entry
        bool statted = false;
        if (type == DT_UNKNOWN && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            statted = true;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        const bool directory = type == DT_DIR;
        if (type != DT_REG && !directory) continue;  // a system entry: never listed
        bool listable = dots || name.front() != '.';
        std::uint64_t inode = 0;
        if (listable && directory && !dots) {
            // A directory on another device is another file system: not listed.
            if (!statted && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                listable = false;
            } else {
                listable = S_ISDIR(st.st_mode) && st.st_dev == self.st_dev;
                inode = static_cast<std::uint64_t>(st.st_ino);
            }
        }
        if (!listable) continue;
        reading.entries.push_back({static_cast<std::uint32_t>(reading.names.size()),
                                   static_cast<std::uint32_t>(name.size()), directory, inode});
        reading.names.append(name);
    }
}

std::uint64_t filesFoundCount = 0;
std::uint64_t readingsCount = 0;

bool startListing(FindRecord& record, std::string_view pattern, int mask) {
    const auto [directory, namePattern] = splitPattern(pattern);
    record.namePattern.assign(namePattern);
    record.mask = mask;
    record.nextEntry = 0;
    // The files pass and the directories pass of one directory share one
    // reading of it: nothing deeper ran in between.
    const bool reuse = record.filesListingFresh && record.listedDirectory == directory;
    record.filesListingFresh = false;
    if (!reuse) {
        closeDirectory(record);
        record.listedDirectory.assign(directory);
        record.reading.entries.clear();
        ++readingsCount;
        const bool filesPass = (mask & directoryAttribute) == 0;
        int fd = -1;
        if (takeReadAheadListing(readingsCount, record.listedDirectory, record.reading,
                                 filesPass ? &fd : nullptr)) {
            // Read on the other processor, checked there to be the directory
            // its parent listed.
            lastFound.valid = false;
            record.directoryFd = fd;
        } else {
            DIR* dir = listWalkedDirectory(record.listedDirectory, record.reading);
            if (dir == nullptr) {
                record.listedDirectory.clear();
                return false;
            }
            record.directoryStream = dir;
            record.directoryFd = ::dirfd(dir);
        }
        record.filesListingFresh = filesPass;
    }
    // A listing that may lead deeper keeps no descriptor, nor its path: a
    // path kept by every level of a deep walk would cost memory that grows
    // with the square of the depth.
    if (mask & directoryAttribute) {
        closeDirectory(record);
        std::string().swap(record.listedDirectory);
    }
    return true;
}

bool nextMatch(FindRecord& record) {
    const DirectoryReading& reading = record.reading;
    while (record.nextEntry < reading.entries.size()) {
        const DirectoryReading::Entry& entry = reading.entries[record.nextEntry++];
        if (entry.directory && !(record.mask & directoryAttribute)) continue;
        const std::string_view name = reading.name(entry);
        if (!matchesNamePattern(name, record.namePattern)) continue;
        record.name.assign(name);
        record.attribute = entry.directory ? directoryAttribute : 0;
        if (entry.directory && entry.inode != 0) {
            lastFound.name.assign(name);
            lastFound.device = reading.device;
            lastFound.inode = entry.inode;
            lastFound.valid = true;
        }
        return true;
    }
    return false;
}

}  // namespace

DIR* listDirectory(const std::string& directory, const ListedDirectory* expected,
                   DirectoryReading& reading) {
    struct stat self;
    DIR* dir = openForListing(directory, expected, self);
    if (dir != nullptr) readDirectory(dir, self, reading);
    return dir;
}

std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos) return {".", pattern};
    if (slash == 0) return {"/", pattern.substr(1)};
    return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

std::uint64_t filesFound() {
    return filesFoundCount;
}

std::uint64_t directoryReadingsMade() {
    return readingsCount;
}

FindRecord::~FindRecord() {
    closeDirectory(*this);
}

void setDiskTransferArea(FindRecord* record) {
    transferArea = record;
}

int findEntry(std::string_view pattern, int next, int mask) {
    if (transferArea == nullptr) return 0;
    FindRecord& record = *transferArea;
    if (next == 0 && !startListing(record, pattern, mask)) return 0;
    if (nextMatch(record)) {
        if (!(record.mask & directoryAttribute)) ++filesFoundCount;
        return 1;
    }
    // The files pass is over: its directory is no longer needed open.
    if (!(record.mask & directoryAttribute)) closeDirectory(record);
    return 0;
}

}  // namespace mirvo
