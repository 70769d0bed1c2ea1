#pragma once
// The directories from a walk's root down to the one it is in, each reached
// from its parent's descriptor without following a link and checked to be
// the directory its parent's listing recorded. The root stays open, and the
// levels above within a budget; a level whose descriptor was given up is
// reached again from its child through "..", or, when the child was moved
// away, down from the nearest open level by the names on the path, each step
// checked the same way. A level that cannot be reached so is lost: the walk
// skips what is left of it. No directory is in the chain twice: one that
// is the same directory as a level above it (a bind mount of an ancestor,
// a loop) is not entered.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/files/file_identity.h"
#include "platform/files/unique_fd.h"

namespace mirvo {

class FileSystem;

// Who opens: the walk may have descriptors given back to it when the
// process has none left (and tries once more); a lister of its own (a tool,
// a test) may not.
enum class Opener { walk, other };

// Opens `name` in the directory `parent` for reading, as a directory and
// without following a link; `identity` gets what it is. Invalid when it
// cannot be opened.
UniqueFd openDirectoryAt(FileSystem& fs, int parent, const char* name, Opener opener,
                         FileIdentity& identity);

// Follows a pattern's directory part ("sub", "../x", "./a/b") from the
// directory `from`, one step at a time: no link is followed, "." stays, ".."
// goes up, and a step that lands on another device than `device` finds
// nothing. Invalid when the part cannot be followed.
UniqueFd followDirectoryPart(FileSystem& fs, int from, std::string_view part, std::uint64_t device,
                             Opener opener, FileIdentity& identity);

// Closes directories' descriptors for the walk, off its thread: it takes
// the walk's owner of one when that is the last, and closes it later.
class DescriptorCloser {
  public:
    // Takes `last` to close later when it is the last owner and there is
    // room; else the caller's copy lets it go as usual.
    virtual void closeLater(std::shared_ptr<const UniqueFd> last) = 0;

  protected:
    ~DescriptorCloser() = default;
};

class DirectoryChain {
  public:
    // Holds the root, the level it is in and at most `heldAncestors`
    // descriptors of the levels between.
    // Opens its directories through `fs`, which outlives it.
    DirectoryChain(FileSystem& fs, Opener opener, std::size_t heldAncestors)
        : fs_(&fs), opener_(opener), heldAncestors_(heldAncestors) {}

    // Starts at a root already open; `path` is its path as shown.
    void start(std::string_view path, UniqueFd root, FileIdentity identity);
    void clear();
    bool started() const { return !levels_.empty(); }

    // 0 at the root.
    std::size_t depth() const { return levels_.size() - 1; }
    // The path of the directory it is in: the root's path, '/', each name.
    const std::string& path() const { return path_; }
    // The name of the directory it is in; the root's whole path at the root.
    std::string_view topName() const {
        const std::size_t from =
            levels_.size() < 2 ? 0 : levels_[levels_.size() - 2].pathLength + 1;
        return std::string_view(path_).substr(from);
    }
    // The directory it is in (-1 when that level is lost).
    int top() const { return levels_.back().lost ? -1 : levels_.back().fd.get(); }
    // Another owner of that directory's descriptor, which stays open while
    // it is held (null when the level is lost).
    std::shared_ptr<const UniqueFd> topShared() const {
        return levels_.back().lost ? nullptr : levels_.back().fd.share();
    }
    bool topLost() const { return levels_.back().lost; }
    FileIdentity topIdentity() const { return levels_.back().identity; }
    FileIdentity rootIdentity() const { return levels_.front().identity; }
    // Whether `identity` is one of its levels: going down into it would
    // walk a loop. One hash lookup.
    bool holds(const FileIdentity& identity) const { return held_.contains(identity); }

    // Goes down into `name` of the directory it is in, which that
    // directory's listing recorded as `expected`; false, with nothing
    // changed, when it is not that directory, is one of its levels already
    // or cannot be opened.
    bool enter(std::string_view name, FileIdentity expected);
    // The same for `name` already opened as `directory`, which is `identity`.
    bool enterOpened(std::string_view name, SharedFd directory, FileIdentity identity,
                     FileIdentity expected);
    // Climbs back to `depth`; false when that level is lost.
    bool leaveTo(std::size_t depth);
    // Closes the descriptors of every level between the root and the one it
    // is in.
    void giveBack();
    // The levels it leaves are closed by `closer` (null: here, at once),
    // which outlives it or is unset first.
    void closeWith(DescriptorCloser* closer) { closer_ = closer; }

  private:
    struct Level {
        SharedFd fd;
        FileIdentity identity;
        std::size_t pathLength = 0;
        bool lost = false;
    };
    void leaveOne();
    // Opens the level it is in again when its descriptor was given up, from
    // `child`, the level just left.
    void reachParent(const Level& child);

    FileSystem* fs_;
    DescriptorCloser* closer_ = nullptr;
    Opener opener_;
    std::size_t heldAncestors_;
    std::vector<Level> levels_;
    std::unordered_set<FileIdentity> held_;  // every level's
    std::string path_;
};

}  // namespace mirvo
