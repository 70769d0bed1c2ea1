#include "platform/listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/name_match.h"
#include "platform/open_path.h"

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

// Opens a directory for listing, never through a link: a directory swapped
// for a link since its parent was listed is not followed. `self` gets its
// stat. The directory the walk has just found opens with opendir and is
// checked to be the one listed (two system calls fewer than fdopendir takes);
// any other, or one that fails that check, is opened without following a
// link, a path too long for one call step by step.
DIR* openDirectory(const std::string& directory, struct stat& self) {
    const bool found = lastFound.valid && lastComponent(directory) == lastFound.name;
    lastFound.valid = false;
    if (found && directory.size() < PATH_MAX) {
        if (DIR* dir = ::opendir(directory.c_str())) {
            if (::fstat(::dirfd(dir), &self) == 0 &&
                static_cast<std::uint64_t>(self.st_dev) == lastFound.device &&
                static_cast<std::uint64_t>(self.st_ino) == lastFound.inode) {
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

// Reads every entry of the directory into the record. Directories get one
// stat each, for their device; other entries are told apart by the type the
// listing gives, with a stat only where the file system gives none.
void readDirectory(FindRecord& record, DIR* dir, const struct stat& self) {
    const int fd = ::dirfd(dir);
    record.device = static_cast<std::uint64_t>(self.st_dev);
    record.names.clear();
    record.entries.clear();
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
        record.entries.push_back({static_cast<std::uint32_t>(record.names.size()),
                                  static_cast<std::uint32_t>(name.size()), directory, inode});
        record.names.append(name);
    }
}

// {directory, name pattern}: split at the last '/'; a pattern that starts
// with its only '/' lists the root.
std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos) return {".", pattern};
    if (slash == 0) return {"/", pattern.substr(1)};
    return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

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
        record.entries.clear();
        struct stat self;
        DIR* dir = openDirectory(record.listedDirectory, self);
        if (dir == nullptr) {
            record.listedDirectory.clear();
            return false;
        }
        readDirectory(record, dir, self);
        record.directoryStream = dir;
        record.directoryFd = ::dirfd(dir);
        record.filesListingFresh = (mask & directoryAttribute) == 0;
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
    while (record.nextEntry < record.entries.size()) {
        const FindRecord::Entry& entry = record.entries[record.nextEntry++];
        if (entry.directory && !(record.mask & directoryAttribute)) continue;
        const std::string_view name(record.names.data() + entry.nameOffset, entry.nameLength);
        if (!matchesNamePattern(name, record.namePattern)) continue;
        record.name.assign(name);
        record.attribute = entry.directory ? directoryAttribute : 0;
        if (entry.directory && entry.inode != 0) {
            lastFound.name.assign(name);
            lastFound.device = record.device;
            lastFound.inode = entry.inode;
            lastFound.valid = true;
        }
        return true;
    }
    return false;
}

}  // namespace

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
    if (nextMatch(record)) return 1;
    // The files pass is over: its directory is no longer needed open.
    if (!(record.mask & directoryAttribute)) closeDirectory(record);
    return 0;
}

}  // namespace mirvo
