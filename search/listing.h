#pragma once
// Directory listing in the manner of find first / find next.
//
// A walk's disk transfer area points at the FindRecord that its next find
// call fills. A listing reads its whole directory at find first, so a
// deeper walk can run between two find-next calls of a level.
//
// Every directory of a walk is reached from its parent's descriptor, never
// by its path and never through a link, and checked to be the directory its
// parent's listing recorded (device and inode): one that is not is not
// listed. A directory part in the pattern ("sub/*.c", "../x/*.c") is
// followed the same way, one step at a time, and never leads off the device
// the walk started on. When a level the walk climbs back to is no longer the
// directory it was, find next finds nothing more in it.
//
// What is listed: a name beginning with '.' is hidden ("." and ".." are
// ordinary directory entries); anything that is neither a regular file nor a
// directory (links of every kind, pipes, sockets, devices) is a system entry.
// Mask 0 lists regular files that are not hidden; mask 10h also directories
// that are not hidden and lie on the same device as the listed directory,
// except one that is the listed directory or a directory above it in the
// walk (a bind mount of an ancestor): a walk never goes round a loop.
// Names match the pattern by the rules of name_match.h, in the order the
// system lists the directory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/unique_fd.h"
#include "search/directory_chain.h"
#include "search/directory_reading.h"

namespace mirvo {

class FileSystem;

inline constexpr int directoryAttribute = 0x10;

struct FindRecord {
    FindRecord() = default;
    FindRecord(const FindRecord&) = delete;
    FindRecord& operator=(const FindRecord&) = delete;

    // The entry found last.
    std::string name;
    int attribute = 0;  // directoryAttribute for a directory, else 0
    // Its inode, where the listing tells it for certain (0: a look must).
    std::uint64_t inode = 0;

    // Set by a walk before find first: the number of the reading it makes
    // in the walk's order; 0 makes none of its own (a directories pass may
    // then give again the reading its files pass made just before).
    std::uint64_t readingNumber = 0;
    // Set by find first: it could read the directory (whatever it found).
    bool listed = false;
    // Set by find first that could not: the directory of the walk it lists
    // (not a pattern's directory part) exists but could not be listed (no
    // right to read it, a read that failed); not set for one that is gone or
    // that the walk's own rules pass over.
    bool unlistable = false;

    // The state of this listing (reserved to the listing layer).
    std::shared_ptr<const DirectoryReading> reading;
    std::size_t nextEntry = 0;
    // The entries the pass finds where they were matched ahead of it, by
    // their place in the reading (null: each is matched as it comes), and
    // nextEntry counts them; and whether the reading is what a directories
    // pass of its pattern kept, of which every entry matches.
    const std::vector<std::uint32_t>* matched = nullptr;
    bool everyEntryMatches = false;
    std::string namePattern;
    int mask = 0;
    std::size_t level = 0;     // the depth of its directory in the walk's chain
    bool throughPart = false;  // a files pass listed the pattern's directory part
    SharedFd partDirectory;    // that directory, open during the files pass
    int directoryFd = -1;      // open during a files pass, for openat
    std::uint64_t device = 0;  // and its device
    // The same directory, for holding it open beyond the pass.
    std::shared_ptr<const UniqueFd> directoryHandle;
    bool filesListingFresh = false;  // a files pass read the directory just now
};

// Directories listed ahead of a walk, on other threads, in the order the
// walk will need them. The walk asks for each directory as it goes down into
// it and takes the listing when one was made; else it lists the directory
// itself, as it would without. Called on the walk's thread only.
class DirectoriesAhead {
  public:
    // A directory listed ahead: open, checked to be the one its parent's
    // listing recorded, and read whole.
    struct Listed {
        SharedFd directory;
        FileIdentity identity;
        std::shared_ptr<const DirectoryReading> reading;
        // Its subdirectories are known ahead already.
        bool subdirectoriesKnown = false;
    };
    // The walk read the directory it is in, `depth` levels below its root
    // and open as `directory`: the subdirectories its reading gives (those a
    // directories pass enters) may be listed ahead.
    virtual void read(std::size_t depth, const std::shared_ptr<const UniqueFd>& directory,
                      const DirectoryReading& reading) = 0;
    // The walk goes down into `name` of the directory `parent` it is in,
    // which is `depth - 1` levels below its root, and which that
    // directory's listing recorded as `expected`: true, with `listed`
    // filled, when it was listed ahead. Waits while it is being listed.
    virtual bool take(std::size_t depth, const FileIdentity& parent, std::string_view name,
                      const FileIdentity& expected, Listed& listed) = 0;
    // The process ran short of descriptors: nothing more is listed ahead,
    // and what is held is closed.
    virtual void giveBack() = 0;

  protected:
    ~DirectoriesAhead() = default;
};

// Where a walk starts: its root directory, open, and its path as the walk
// joins it (the empty text is the root "/").
struct WalkRoot {
    std::string path;
    UniqueFd fd;  // invalid: the walk finds nothing
    FileIdentity identity;
    // Without fd: the root exists but could not be opened to be listed (no
    // right to read it, an error from the system), and the walk records it.
    bool unlistable = false;
};

// Whether a directory of the walk whose open or listing failed with `error`
// exists and could not be listed (no right to read it, an error from the
// system). Not so for one that is gone (removed, or swapped for a file or a
// link since its parent was listed), nor for one that failed the walk's own
// checks (another directory in its place, another file system), which leave
// errno 0.
bool cannotBeListed(int error);

// The root `dir` opened by its path through `fs` (a walk of a test or a
// tool; the run opens its root from the working directory it holds).
WalkRoot openWalkRootByPath(FileSystem& fs, std::string_view dir);

// The listings of one walk, in the manner of find first / find next: the
// chain of directories from its root, which is opened once, before, and
// every directory of the walk reached from it. Its patterns are the walk's
// own: the path of the directory it is in, or of one it found there, and
// more. A pattern that does not end the path where the walk is in with the
// name of the directory it is in finds nothing. Used on the walk's thread
// only; one walk at a time in a process, as it takes over the answer to a
// shortage of descriptors while it lasts.
class WalkListing {
  public:
    // Lists through `fs`, which outlives it.
    WalkListing(FileSystem& fs, WalkRoot root);
    ~WalkListing();
    WalkListing(const WalkListing&) = delete;
    WalkListing& operator=(const WalkListing&) = delete;

    // The record the next find fills.
    void setDiskTransferArea(FindRecord* record) { transferArea_ = record; }
    // Find first (next == 0) or find next (next == 1) in the record that
    // the disk transfer area points to. The pattern is a directory and a
    // name pattern joined by '/' (split at its last '/'); find next does not
    // use it. Returns 1 with the record filled, or 0 when there is no
    // (further) entry or the directory cannot be listed.
    int findEntry(std::string_view pattern, int next, int mask);

    // The walk's directories may be listed ahead by `ahead` (null: none
    // are), which lives until the walk's end or until it is unset.
    void listAheadWith(DirectoriesAhead* ahead);
    // What the walk's listings are taken at their word for, for listing
    // ahead as the walk does.
    const ExactListing& exactListing() const { return exact_; }
    // Run when the walk runs short of descriptors, before it closes those
    // of the levels above the one it is in: whatever else holds descriptors
    // for the walk gives them back (empty: nothing does).
    void onGivingBack(std::function<void()> giveBack) { givingBack_ = std::move(giveBack); }
    // The directories the walk leaves are closed by `closer` (null: by the
    // walk, at once), which lives until it is unset.
    void closeWith(DescriptorCloser* closer) { chain_.closeWith(closer); }
    // The readings the walk is done with are freed by `releaser` (null: by
    // the walk, at once), which lives until it is unset.
    void releaseWith(ReadingReleaser* releaser) { releaser_ = releaser; }
    // Lets go of `reading`, through the releaser where there is one.
    void letGo(std::shared_ptr<const DirectoryReading>& reading);
    // The walk's workers take no more files, and the walk closes the
    // descriptors of the levels above the one it is in.
    void giveBackDescriptors();

  private:
    bool inRefused(std::string_view rest) const;
    bool reach(std::string_view pattern, std::string_view& part);
    bool startListing(FindRecord& record, std::string_view pattern, int mask);
    bool nextMatch(FindRecord& record);
    bool resume(FindRecord& record);

    FileSystem& fs_;
    FindRecord* transferArea_ = nullptr;
    // Where the walk is: the chain of directories from its root, and what
    // the directories pass at the chain's end found last.
    DirectoryChain chain_;
    ExactListing exact_;                   // of the chain's root
    std::function<void()> givingBack_;     // see onGivingBack
    DirectoriesAhead* ahead_ = nullptr;    // lists the walk's directories ahead of it
    ReadingReleaser* releaser_ = nullptr;  // see releaseWith
    // The listing made ahead of the directory the walk went down into last,
    // until a pass of it takes it.
    std::shared_ptr<const DirectoryReading> aheadReading_;
    std::size_t aheadDepth_ = 0;
    bool aheadSubdirectoriesKnown_ = false;
    // The directory the directories pass at the chain's end found last: the
    // walk goes down into it next.
    bool found_ = false;
    std::string foundName_;
    FileIdentity foundIdentity_;
    // A directory that could not be entered, by its name in the directory
    // the chain is in (empty: none): both its passes find nothing.
    std::string refused_;
    bool refusedUnlistable_ = false;  // it exists, but could not be listed
    // The find first that failed last failed on a directory of the walk that
    // could not be listed.
    bool unlistable_ = false;
    bool rootUnlistable_ = false;  // see WalkRoot::unlistable
    // Which entries a directories pass keeps (room reused from pass to pass).
    std::vector<std::uint32_t> matching_;
};

// {directory, name pattern}: a pattern split at its last '/'; a pattern that
// starts with its only '/' lists the root.
std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern);

}  // namespace mirvo
