#pragma once
// The walk's order, written once. Depth first from a root: each directory's
// files pass (the files that the walk's pattern names, in the directory its
// directory part names when it has one), then its directories pass ("*.":
// the names without an extension, of which only directories other than "."
// and ".." are entered), each subdirectory walked whole before the next is
// taken. Whatever lists the directories (the walk's own find first / find
// next, a plain program over descriptors)
// sees the same steps in the same order, numbered the same way.
//
// Numbering, counting from 1 in each walk:
// - every pass is one reading of a directory, whether it could be read or
//   not, except a directories pass that gives again the reading its files
//   pass made just before: the files pass read the directory itself (the
//   pattern has no directory part) and could read it;
// - a subdirectory that cannot be entered counts as both of its passes,
//   neither read;
// - every file the files passes find is numbered in the order found.
//
// Pure: no system call here. A WalkOrder is used by one thread at a time;
// instances share nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {

// One entry a pass lists.
struct ListedEntry {
    std::string_view name;
    bool directory = false;
};

// What a WalkOrder lists through. It is told every move of the walk, in
// order: a pass of the directory the walk is in (list, then next until it
// finds no more), going down into a directory the directories pass just
// gave (enter), and climbing back once that directory is done (leave).
class DirectoryLister {
  public:
    virtual ~DirectoryLister() = default;

    struct Pattern {
        std::string_view joined;  // the directory's path, '/', and the pattern
        std::string_view part;    // the pattern's directory part, empty when it has none
        std::string_view name;    // the pattern's name part
    };
    // Lists one pass of the directory the walk is in: the files pass gives
    // the regular files the name part matches, in the directory the part
    // names below it; the directories pass (name "*.") gives files and
    // directories that match. `reading` is the reading's number; 0 when the
    // directories pass gives again the reading its files pass just made.
    // Returns whether the directory could be read (a pass that finds
    // nothing still read it).
    virtual bool list(bool filesPass, const Pattern& pattern, std::uint64_t reading) = 0;
    // The next entry of the pass listed last in the directory the walk is in
    // (after a list that returned true); false once there is no more.
    virtual bool next(ListedEntry& entry) = 0;
    // Goes down into `name`, the directory that next gave last; false, with
    // nothing changed, when it cannot be entered.
    virtual bool enter(std::string_view name) = 0;
    // Climbs back from a directory entered: the directories pass of the one
    // above goes on.
    virtual void leave() = 0;
};

struct WalkStep {
    enum class Kind {
        entered,    // a directory, the root first; name: its name (the root: its path)
        listed,     // a pass of the directory the walk is in was listed
        fileFound,  // the files pass found a file; name: its name
        left,       // the directory the walk is in is done
    };
    Kind kind = Kind::entered;
    bool filesPass = false;    // listed: which pass
    bool read = false;         // listed: the directory could be read
    std::uint64_t number = 0;  // listed: the reading's (0: the files pass's given again);
                               // fileFound: the file's
    std::string_view name;     // valid until the next step
};

class WalkOrder {
  public:
    // A walk from `dir` (its path as shown: no trailing '/' except for the
    // root "/"; the empty text is the root too) over the files `fileSpec`
    // names, as typed (a directory part in it is followed in every
    // directory). The lister stands at `dir`.
    WalkOrder(DirectoryLister& lister, std::string_view dir, std::string_view fileSpec);

    // The next step; false once the root has been left.
    bool next(WalkStep& step);

    // The directory the walk is in: the root's path, then '/' and each name.
    const std::string& path() const { return path_; }
    // fileSpec's directory part, or empty: the files of a directory are
    // found in path() + '/' + specDirectory().
    std::string_view specDirectory() const { return specDirectory_; }
    // The number of the reading made last, and of the file found last.
    std::uint64_t readings() const { return readings_; }
    std::uint64_t filesFound() const { return filesFound_; }

  private:
    enum class Stage { listFiles, files, listDirectories, directories, leave };
    struct Level {
        std::size_t pathLength = 0;
        Stage stage = Stage::listFiles;
        bool filesRead = false;
    };
    bool listPass(bool filesPass, WalkStep& step);

    DirectoryLister& lister_;
    std::string_view fileSpec_;
    std::string_view specDirectory_;
    std::string_view namePattern_;
    std::string path_;
    std::vector<Level> levels_;
    std::uint64_t readings_ = 0;
    std::uint64_t filesFound_ = 0;
    // A subdirectory that could not be entered: its directories pass is still
    // to be given.
    bool unenteredDirectoriesPass_ = false;
    bool started_ = false;
};

}  // namespace mirvo
