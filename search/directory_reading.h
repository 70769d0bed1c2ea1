#pragma once
// A directory read whole, in the order the system gives it, and what the
// listings of a walk from one root are taken at their word for: what find
// first / find next, the descriptor lister and the workers that list ahead
// of the walk share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/directory_chain.h"
#include "search/name_store.h"

namespace mirvo {

// What can be listed of one directory, read whole, in the order the system
// gives it: regular files and directories ("." and ".." among them), no
// hidden name, no directory on another device.
struct DirectoryReading {
    struct Entry {
        // REQUIRES: offset < 2^47 (128 TiB of names), length < 2^16.
        Entry(std::uint64_t offset, std::size_t length, bool isDirectory)
            : nameOffset(offset & ((std::uint64_t{1} << 47) - 1)),
              nameLength(length & 0xffff),
              directory(isDirectory) {}
        std::uint64_t nameOffset : 47;  // in names
        std::uint64_t nameLength : 16;
        bool directory : 1;
    };
    FileIdentity identity;  // of the directory read
    // The listing's inodes are the entries' own (nothing is mounted in the
    // directory): every file's name is followed by its inode too.
    bool fileInodes = false;
    // Every name; a directory's name is followed by its inode as listed (8
    // bytes), "." and ".." excepted.
    NameStore names;
    std::vector<Entry> entries;
    // What a directories pass of directoriesPattern kept apart (keptFor):
    // every entry matches it.
    bool keptApart = false;
    // What a walk's two passes find in it, matched ahead of the walk where a
    // thread listed it ahead (null: each pass matches as it lists).
    struct MatchedAhead {
        // The regular files whose names match `filesPattern`, by their place
        // in entries, in order (an empty pattern: none were matched).
        std::string filesPattern;
        std::vector<std::uint32_t> files;
        // What a directories pass keeps apart; null: the reading whole, of
        // which it finds directoriesPassFinds, by place.
        std::shared_ptr<const DirectoryReading> kept;
        std::vector<std::uint32_t> directoriesPassFinds;
    };
    std::unique_ptr<const MatchedAhead> matched;

    std::string_view name(const Entry& entry) const {
        return std::string_view(names.at(entry.nameOffset), entry.nameLength);
    }
    // What a directories pass of the name pattern `pattern` keeps of it:
    // only what it can still find, as in a deep walk every level above
    // holds its reading. Null where that is the reading whole: where every
    // entry matches, and in a directory with no subdirectory (most are),
    // from which the walk goes no deeper, so that it is never held from
    // above. `matching` is room reused from call to call.
    std::shared_ptr<const DirectoryReading> keptFor(std::string_view pattern,
                                                    std::vector<std::uint32_t>& matching) const;
    // Matches ahead of the walk what its passes find: the files of
    // `filesPattern` (none where it is empty), and what a directories pass
    // of directoriesPattern keeps and finds.
    void matchAhead(std::string_view filesPattern);
    static constexpr std::string_view directoriesPattern = "*.";
    // The bytes it holds, with what was matched ahead of the walk.
    std::size_t bytes() const;
    // Whether the inode of `entry` is kept after its name.
    bool hasInode(const Entry& entry) const;
    // The entry's inode as listed; 0 for "." and "..", and for a file where
    // the listing's inodes are not the files' own.
    std::uint64_t inode(const Entry& entry) const;
};

// Frees, off the walk's thread, the readings the walk is done with: freeing
// what another thread allocated (a reading listed ahead) costs the walk more
// than anything else it does for a directory.
class ReadingReleaser {
  public:
    // Takes `done` to free later, or lets it go here.
    virtual void releaseLater(std::shared_ptr<const DirectoryReading> done) = 0;

  protected:
    ~ReadingReleaser() = default;
};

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
    // For a walk from the open directory `root`, asking `fs`.
    ExactListing(FileSystem& fs, int root, const FileIdentity& identity);

    // Whether `directory` lies on the file system that lists exactly.
    bool exact(const FileIdentity& directory) const {
        return exact_ && directory.device == device_;
    }
    // Whether the inodes its listing gives for its directories are theirs.
    bool inodesOf(const FileIdentity& directory) const;

  private:
    bool exact_ = false;
    bool mountsKnown_ = false;
    std::uint64_t device_ = 0;
    std::vector<std::uint64_t> holdingMounts_;  // inodes on the device, sorted
};

// Reads every entry of the open directory `directory` from its start; the
// descriptor stays the caller's. False when it cannot be read.
bool readDirectory(FileSystem& fs, int directory, const FileIdentity& identity, Opener opener,
                   const ExactListing& exact, DirectoryReading& reading);

}  // namespace mirvo
