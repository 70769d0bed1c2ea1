#pragma once
// A directory read whole, and the walk's root: the part of the listing layer
// that the descriptor lister and the working directory share. For platform
// code only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/directory_chain.h"
#include "platform/files/listing.h"
#include "platform/files/unique_fd.h"

namespace mirvo {

// What the listings of a walk from one root are taken at their word for. On
// a file system that lists exactly, a directory entry's inode is its own, so
// the walk need not look at each directory it lists: except where something
// is mounted on an entry (the directories holding mount points look at their
// directories, to leave out other file systems and to see the mounted
// directory's identity).
class ExactListing {
  public:
    // Takes nothing at its word.
    ExactListing() = default;
    // For a walk from the open directory `root`.
    ExactListing(int root, const DirectoryIdentity& identity);

    // Whether `directory` lies on the file system that lists exactly.
    bool exact(const DirectoryIdentity& directory) const {
        return exact_ && directory.device == device_;
    }
    // Whether the inodes its listing gives for its directories are theirs.
    bool inodesOf(const DirectoryIdentity& directory) const;

  private:
    bool exact_ = false;
    bool mountsKnown_ = false;
    std::uint64_t device_ = 0;
    std::vector<std::uint64_t> holdingMounts_;  // inodes on the device, sorted
};

// Reads every entry of the open directory `directory` from its start; the
// descriptor stays the caller's. False when it cannot be read.
bool readDirectory(int directory, const DirectoryIdentity& identity, Opener opener,
                   const ExactListing& exact, DirectoryReading& reading);

// {directory, name pattern}: a pattern split at its last '/'; a pattern that
// starts with its only '/' lists the root.
std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern);

// The next walk from `path` starts from `root` instead of opening the path
// (and finds nothing when `root` is invalid).
void useWalkRoot(std::string_view path, UniqueFd root, DirectoryIdentity identity);

// A descriptor of the root of a walk from `dir`, of its own: the walk's own
// root opened again when a walk from `dir` is under way or prepared, else
// `dir` opened by its path. Invalid when it cannot be opened.
UniqueFd openWalkRootCopy(std::string_view dir, DirectoryIdentity& identity);

// The walk's workers take no more files, and the walk closes the
// descriptors of the levels above the one it is in.
void giveBackWalkDescriptors();

}  // namespace mirvo
