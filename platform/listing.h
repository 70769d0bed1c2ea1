#pragma once
// Directory listing in the manner of find first / find next.
//
// One process-wide disk transfer area points at the FindRecord that the next
// find call fills. A listing reads its whole directory at find first, so a
// deeper walk can run between two find-next calls of a level without that
// level holding a descriptor: the only descriptor kept is the directory of a
// files-only listing (mask 0), for opening its files relative to it, and it
// is closed when a listing that may lead deeper (mask 10h) starts.
//
// What is listed: a name beginning with '.' is hidden ("." and ".." are
// ordinary directory entries); anything that is neither a regular file nor a
// directory (links of every kind, pipes, sockets, devices) is a system entry.
// Mask 0 lists regular files that are not hidden; mask 10h also directories
// that are not hidden and lie on the same device as the listed directory.
// Names match the pattern by the rules of name_match.h, in the order the
// system lists the directory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {

inline constexpr int directoryAttribute = 0x10;

// What can be listed of one directory, read whole, in the order the system
// gives it: regular files and directories ("." and ".." among them), no
// hidden name, no directory on another device.
struct DirectoryReading {
    struct Entry {
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
        bool directory;
        std::uint64_t inode;  // of a directory, as listed
    };
    std::uint64_t device = 0;  // of the directory read
    std::string names;         // every name, back to back
    std::vector<Entry> entries;

    std::string_view name(const Entry& entry) const {
        return std::string_view(names.data() + entry.nameOffset, entry.nameLength);
    }
};

struct FindRecord {
    FindRecord() = default;
    ~FindRecord();
    FindRecord(const FindRecord&) = delete;
    FindRecord& operator=(const FindRecord&) = delete;

    // The entry found last.
    std::string name;
    int attribute = 0;  // directoryAttribute for a directory, else 0

    // The state of this listing (reserved to the listing layer).
    std::string listedDirectory;      // the directory part of a files pass's pattern
    int directoryFd = -1;             // open during a files pass, for openat
    void* directoryStream = nullptr;  // the system's listing stream that owns directoryFd
    DirectoryReading reading;
    std::size_t nextEntry = 0;
    std::string namePattern;
    int mask = 0;
    bool filesListingFresh = false;  // a files pass read the directory just now
};

void setDiskTransferArea(FindRecord* record);

// Find first (next == 0) or find next (next == 1) in the record that the disk
// transfer area points to. The pattern is a directory and a name pattern
// joined by '/' (split at its last '/'); find next does not use it. Returns 1
// with the record filled, or 0 when there is no (further) entry or the
// directory cannot be listed.
int findEntry(std::string_view pattern, int next, int mask);

}  // namespace mirvo
