#include "platform/files/listing.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "platform/files/descriptor_budget.h"
#include "platform/files/directory_reading.h"
#include "platform/files/file_system.h"
#include "platform/files/keep_alive.h"
#include "search/name_match.h"

namespace mirvo {
namespace {

FindRecord* transferArea = nullptr;

// Where the walk is: the chain of directories from its root, and what the
// directories pass at the chain's end found last.
struct WalkState {
    DirectoryChain chain{Opener::walk, 0};
    ExactListing exact;                 // of the chain's root
    bool scoped = false;                // a WalkScope is open: patterns outside it find nothing
    std::function<void()> givingBack;   // given to its WalkScope
    DirectoriesAhead* ahead = nullptr;  // lists the walk's directories ahead of it
    // The listing made ahead of the directory the walk went down into last,
    // until a pass of it takes it.
    std::shared_ptr<const DirectoryReading> aheadReading;
    std::uint64_t aheadChain = 0;
    std::size_t aheadDepth = 0;
    bool aheadSubdirectoriesKnown = false;
    std::uint64_t number = 0;  // counts the chains started, to tell a record's chain
    // The directory the directories pass at the chain's end found last: the
    // walk goes down into it next.
    bool found = false;
    std::string foundName;
    DirectoryIdentity foundIdentity;
    // A directory that could not be entered, by its name in the directory
    // the chain is in (empty: none): both its passes find nothing.
    std::string refused;
    bool refusedUnlistable = false;  // it exists, but could not be listed
    // The find first that failed last failed on a directory of the walk that
    // could not be listed.
    bool unlistable = false;
    // A root opened ahead for the next walk from preparedPath.
    bool prepared = false;
    std::string preparedPath;
    UniqueFd preparedRoot;
    DirectoryIdentity preparedIdentity;
};
WalkState walkState;

UniqueFd openByPath(std::string_view dir, DirectoryIdentity& identity) {
    FileStatus status;
    UniqueFd fd =
        fileSystem().openDirectoryByPath(dir.empty() ? std::string_view("/") : dir, status);
    if (!fd.valid()) return UniqueFd();
    identity = {status.device, status.inode};
    return fd;
}

// Whether `pattern` names something below the directory `path`.
bool below(std::string_view pattern, std::string_view path) {
    return pattern.size() > path.size() && pattern.starts_with(path) && pattern[path.size()] == '/';
}

// Whether `pattern` names something below the directory the chain is in.
// A walk's own patterns are its path and more, so within one the name of
// the level it is in (the root: its whole path) tells them apart, at no cost
// in proportion to the depth.
bool belowChain(std::string_view pattern, const DirectoryChain& chain, bool scoped) {
    const std::string& path = chain.path();
    if (!scoped) return below(pattern, path);
    if (pattern.size() <= path.size() || pattern[path.size()] != '/') return false;
    const std::string_view name = chain.topName();
    return pattern.substr(path.size() - name.size(), name.size()) == name;
}

// Whether `rest` (a pattern below the directory the chain is in) names
// something in the directory it could not enter.
bool inRefused(std::string_view rest) {
    const WalkState& w = walkState;
    return !w.refused.empty() && rest.size() > w.refused.size() && rest.starts_with(w.refused) &&
           rest[w.refused.size()] == '/';
}

void startChain(std::string_view path, UniqueFd root, DirectoryIdentity identity) {
    WalkState& w = walkState;
    w.chain.clear();
    w.found = false;
    w.refused.clear();
    ++w.number;
    w.exact = root.valid() ? ExactListing(root.get(), identity) : ExactListing();
    if (root.valid()) w.chain.start(path, std::move(root), identity);
}

// Whether a directory of the walk whose open or listing failed with `error`
// exists and could not be listed (no right to read it, an error from the
// system). Not so for one that is gone (removed, or swapped for a file or a
// link since its parent was listed), nor for one that failed the walk's own
// checks (another directory in its place, another file system), which leave
// errno 0.
bool cannotBeListed(int error) {
    return error != 0 && error != ENOENT && error != ENOTDIR && error != ELOOP;
}

// Brings the chain to the directory that a find first's pattern lists:
// `part` gets the pattern's directory part below it (empty: none). False
// when that directory cannot be reached.
bool reach(std::string_view pattern, std::string_view directory, std::string_view& part) {
    WalkState& w = walkState;
    DirectoryChain& chain = w.chain;
    if (!w.scoped) {
        // Without a walk (tests): the directory listed last, the directory
        // it found last (or failed to enter), or a new chain from the
        // pattern's directory.
        const bool inChain =
            chain.started() && below(pattern, chain.path()) &&
            (pattern.find('/', chain.path().size() + 1) == std::string_view::npos ||
             (w.found && below(pattern, chain.path() + '/' + w.foundName)) ||
             inRefused(pattern.substr(chain.path().size() + 1)));
        if (!inChain) {
            DirectoryIdentity identity;
            UniqueFd root = openByPath(directory, identity);
            if (!root.valid()) return false;
            startChain(directory, std::move(root), identity);
        }
    }
    if (!chain.started() || !belowChain(pattern, chain, w.scoped)) return false;
    std::string_view rest = pattern.substr(chain.path().size() + 1);
    if (w.found) {
        w.found = false;
        const std::string_view name = w.foundName;
        if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '/') {
            errno = 0;
            w.aheadReading.reset();
            DirectoriesAhead::Listed listed;
            bool entered;
            if (w.ahead != nullptr && w.ahead->take(chain.depth() + 1, chain.topIdentity(), name,
                                                    w.foundIdentity, listed)) {
                entered = chain.enterOpened(name, std::move(listed.directory), listed.identity,
                                            w.foundIdentity);
                if (entered) {
                    w.aheadReading = std::move(listed.reading);
                    w.aheadChain = w.number;
                    w.aheadDepth = chain.depth();
                    w.aheadSubdirectoriesKnown = listed.subdirectoriesKnown;
                }
            } else {
                entered = chain.enter(name, w.foundIdentity);
            }
            if (!entered) {
                w.refused.assign(name);
                w.refusedUnlistable = cannotBeListed(errno);
                w.unlistable = w.refusedUnlistable;
                return false;
            }
            w.refused.clear();
            rest.remove_prefix(name.size() + 1);
        }
    } else if (inRefused(rest)) {
        w.unlistable = w.refusedUnlistable;
        return false;
    }
    const std::size_t slash = rest.rfind('/');
    part = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    return !chain.topLost();
}

// A directories pass keeps only what it can still find: in a deep walk every
// level above holds its reading.
void keepMatching(FindRecord& record) {
    const DirectoryReading& reading = *record.reading;
    std::size_t matching = 0;
    for (const DirectoryReading::Entry& entry : reading.entries)
        matching += matchesNamePattern(reading.name(entry), record.namePattern) ? 1 : 0;
    if (matching == reading.entries.size()) return;
    auto kept = std::make_shared<DirectoryReading>();
    kept->identity = reading.identity;
    std::size_t bytes = 0;
    kept->fileInodes = reading.fileInodes;
    for (const DirectoryReading::Entry& entry : reading.entries) {
        const std::string_view name = reading.name(entry);
        if (matchesNamePattern(name, record.namePattern))
            bytes += name.size() + (reading.hasInode(entry) ? 8 : 0);
    }
    kept->names.reserve(bytes);
    kept->entries.reserve(matching);
    for (const DirectoryReading::Entry& entry : reading.entries) {
        const std::string_view name = reading.name(entry);
        if (!matchesNamePattern(name, record.namePattern)) continue;
        const std::size_t stored = name.size() + (reading.hasInode(entry) ? 8 : 0);
        kept->entries.push_back({kept->names.append(std::string_view(name.data(), stored)),
                                 entry.nameLength, entry.directory});
    }
    record.reading = std::move(kept);
}

bool startListing(FindRecord& record, std::string_view pattern, int mask) {
    WalkState& w = walkState;
    const bool filesPass = (mask & directoryAttribute) == 0;
    const auto [directory, namePattern] = splitPattern(pattern);
    record.namePattern.assign(namePattern);
    record.mask = mask;
    record.nextEntry = 0;
    const bool fresh = record.filesListingFresh;
    record.filesListingFresh = false;
    std::string_view part;
    record.listed = false;
    record.unlistable = false;
    w.unlistable = false;
    if (!reach(pattern, directory, part)) {
        record.unlistable = w.unlistable;
        record.reading.reset();
        record.partDirectory.reset();
        record.directoryFd = -1;
        record.directoryHandle.reset();
        return false;
    }
    // The files pass and the directories pass of one directory share one
    // reading of it: nothing deeper ran in between. A walk says when (it
    // gives the directories pass no reading number of its own).
    const bool reuse = fresh && !filesPass && record.readingNumber == 0 && part.empty() &&
                       !record.throughPart && record.chain == w.number &&
                       record.level == w.chain.depth() && record.reading != nullptr;
    if (!reuse) {
        record.reading.reset();
        record.partDirectory.reset();
        record.directoryFd = -1;
        record.directoryHandle.reset();
        record.chain = w.number;
        record.level = w.chain.depth();
        record.throughPart = !part.empty();
        int fd = w.chain.top();
        DirectoryIdentity identity = w.chain.topIdentity();
        if (record.throughPart) {
            record.partDirectory = followDirectoryPart(fd, part, w.chain.rootIdentity().device,
                                                       Opener::walk, identity);
            if (!record.partDirectory.valid()) return false;
            fd = record.partDirectory.get();
        }
        if (!record.throughPart && w.aheadReading != nullptr && w.aheadChain == w.number &&
            w.aheadDepth == w.chain.depth()) {
            // Listed ahead of the walk when it went down into it.
            record.reading = std::move(w.aheadReading);
            if (!w.aheadSubdirectoriesKnown)
                w.ahead->read(w.chain.depth(), w.chain.topShared(), *record.reading);
        } else {
            auto reading = std::make_shared<DirectoryReading>();
            if (!readDirectory(fd, identity, Opener::walk, w.exact, *reading)) {
                // A listing cut short by a failed read is no listing.
                record.unlistable = !record.throughPart && cannotBeListed(errno);
                record.partDirectory.reset();
                return false;
            }
            record.reading = std::move(reading);
            // Its subdirectories may be listed ahead while the walk takes
            // its files.
            if (!record.throughPart && w.ahead != nullptr)
                w.ahead->read(w.chain.depth(), w.chain.topShared(), *record.reading);
        }
        if (filesPass) {
            record.directoryFd = fd;
            record.device = identity.device;
            record.directoryHandle =
                record.throughPart ? record.partDirectory.share() : w.chain.topShared();
        }
        record.filesListingFresh = filesPass;
    }
    if (!filesPass) {
        record.partDirectory.reset();
        record.directoryFd = -1;
        record.directoryHandle.reset();
        keepMatching(record);
    }
    record.listed = true;
    return true;
}

bool nextMatch(FindRecord& record) {
    WalkState& w = walkState;
    const DirectoryReading& reading = *record.reading;
    while (record.nextEntry < reading.entries.size()) {
        const DirectoryReading::Entry& entry = reading.entries[record.nextEntry++];
        if (entry.directory && !(record.mask & directoryAttribute)) continue;
        const std::string_view name = reading.name(entry);
        if (!matchesNamePattern(name, record.namePattern)) continue;
        const std::uint64_t inode = reading.inode(entry);
        // A directory that is one of the levels the walk is in (a bind mount
        // of an ancestor) would walk a loop: it is not listed at all.
        if (entry.directory && inode != 0 && record.chain == w.number && w.chain.started() &&
            w.chain.holds({reading.identity.device, inode}))
            continue;
        record.name.assign(name);
        record.attribute = entry.directory ? directoryAttribute : 0;
        record.inode = inode;
        if (entry.directory && inode != 0) {
            w.foundName.assign(name);
            w.foundIdentity = {reading.identity.device, inode};
            w.found = true;
        }
        return true;
    }
    return false;
}

// Find next: the chain climbs back to the record's directory first.
bool resume(FindRecord& record) {
    WalkState& w = walkState;
    if (record.reading == nullptr) return false;
    w.found = false;
    w.refused.clear();
    // A files pass stays where it is; so does a listing of a chain gone since.
    if (record.directoryFd >= 0 || record.chain != w.number || !w.chain.started()) return true;
    if (record.level > w.chain.depth()) return false;
    if (!w.chain.leaveTo(record.level)) {
        // No longer the directory it was: the rest of it is not listed.
        record.reading.reset();
        return false;
    }
    return true;
}

}  // namespace

static_assert(sizeof(DirectoryReading::Entry) == 8, "an entry stays as small as it was");

bool DirectoryReading::hasInode(const Entry& entry) const {
    if (!entry.directory) return fileInodes;
    const std::string_view name = this->name(entry);
    return name != "." && name != "..";
}

std::uint64_t DirectoryReading::inode(const Entry& entry) const {
    if (!hasInode(entry)) return 0;
    std::uint64_t value;
    std::memcpy(&value, names.at(entry.nameOffset) + entry.nameLength, sizeof value);
    return value;
}

namespace {

// Keeps what can be listed of each entry the file system gives.
class ReadingVisitor final : public DirectoryVisitor {
  public:
    ReadingVisitor(FileSystem& fs, int directory, bool inodesKnown, bool walks,
                   DirectoryReading& reading)
        : fs_(fs),
          directory_(directory),
          inodesKnown_(inodesKnown),
          walks_(walks),
          reading_(reading) {}

    void entry(std::string_view name, FileKind kind, std::uint64_t listedInode) override {
        // A huge directory takes seconds to list: the screen, signals and
        // the report keep up meanwhile.
        if (++given_ % entriesBetweenChores == 0 && walks_) keepListingAlive();
        const bool dots = name == "." || name == "..";
        FileStatus status;  // filled only where a look is taken
        bool looked = false;
        if (kind == FileKind::unknown) {
            looked = fs_.lookAt(directory_, name.data(), status);
            if (looked) kind = status.kind;
        }
        const bool isDirectory = kind == FileKind::directory;
        if (kind != FileKind::regular && !isDirectory) return;  // a system entry: never listed
        if (!dots && name.front() == '.') return;               // hidden
        std::uint64_t inode = 0;
        const bool keepInode = isDirectory ? !dots : reading_.fileInodes;
        if (!isDirectory) {
            // Nothing is mounted here: the listing's inode is the file's own.
            inode = looked ? status.inode : listedInode;
        } else if (!dots) {
            if (inodesKnown_ && !looked && listedInode != 0) {
                inode = listedInode;
            } else {
                // A directory on another device is another file system: not listed.
                if (!looked && !fs_.lookAt(directory_, name.data(), status)) return;
                if (status.kind != FileKind::directory || status.device != reading_.identity.device)
                    return;
                inode = status.inode;
            }
        }
        const std::string_view inodeBytes(reinterpret_cast<const char*>(&inode),
                                          keepInode ? sizeof inode : 0);
        reading_.entries.push_back(
            {reading_.names.append(name, inodeBytes), name.size(), isDirectory});
    }

  private:
    static constexpr std::uint32_t entriesBetweenChores = 1024;
    FileSystem& fs_;
    int directory_;
    bool inodesKnown_;
    bool walks_;  // on the walk's own thread
    DirectoryReading& reading_;
    std::uint32_t given_ = 0;
};

}  // namespace

ExactListing::ExactListing(int root, const DirectoryIdentity& identity) {
    FileSystem& fs = fileSystem();
    if (!fs.listsExactly(root)) return;
    exact_ = true;
    device_ = identity.device;
    const std::optional<std::vector<MountPoint>> points = fs.mountPoints();
    if (!points) return;
    bool rootMounted = false;
    for (const MountPoint& point : *points) {
        rootMounted = rootMounted || point.device == device_;
        // Only the directories on this file system are looked up, and they
        // are local: a network file system that no longer answers is never
        // asked.
        const std::size_t slash = point.path.rfind('/');
        if (point.onDevice != device_ || point.path.size() < 2 || slash == std::string::npos)
            continue;
        FileStatus parent;
        const std::string_view parentPath =
            slash == 0 ? std::string_view("/") : std::string_view(point.path).substr(0, slash);
        // A directory the walk cannot reach either is passed over.
        if (!fs.lookAtPath(parentPath, parent) || parent.device != device_) continue;
        holdingMounts_.push_back(parent.inode);
    }
    // The table's devices are not the ones a look gives (as for a Btrfs
    // subvolume): the mounts on this file system cannot be told.
    if (!rootMounted) return;
    std::sort(holdingMounts_.begin(), holdingMounts_.end());
    mountsKnown_ = true;
}

bool ExactListing::inodesOf(const DirectoryIdentity& directory) const {
    return mountsKnown_ && exact(directory) &&
           !std::binary_search(holdingMounts_.begin(), holdingMounts_.end(), directory.inode);
}

// Read to the end: a read cut short by a signal is no end. Directories get
// one look each, for their device and inode, unless the listing's inodes are
// their own; other entries are told apart by the kind the listing
// gives, with a look only where the file system gives none.
bool readDirectory(int directory, const DirectoryIdentity& identity, Opener opener,
                   const ExactListing& exact, DirectoryReading& reading) {
    FileSystem& fs = fileSystem();
    reading.identity = identity;
    reading.names = NameStore();
    reading.entries.clear();
    reading.fileInodes = exact.inodesOf(identity);
    ReadingVisitor visitor(fs, directory, reading.fileInodes, opener == Opener::walk, reading);
    if (listDirectory(fs, directory, visitor)) return true;
    if (opener != Opener::walk || !outOfDescriptors(errno)) return false;
    // The listing takes a descriptor of its own.
    giveBackDescriptors();
    reading.names = NameStore();
    reading.entries.clear();
    return listDirectory(fs, directory, visitor);
}

std::uint64_t NameStore::append(std::string_view first, std::string_view second) {
    const std::size_t length = first.size() + second.size();
    if (blocks_.empty() || used_ + length > blockSize_) {
        // Each block twice the last, up to the largest; never moved.
        blockSize_ = blocks_.empty() ? firstBlock_ : std::min(maxBlock, 2 * blockSize_);
        blockSize_ = std::max(blockSize_, length);
        blocks_.push_back(std::make_unique<char[]>(blockSize_));
        used_ = 0;
    }
    char* to = blocks_.back().get() + used_;
    if (!first.empty()) std::memcpy(to, first.data(), first.size());
    if (!second.empty()) std::memcpy(to + first.size(), second.data(), second.size());
    const std::uint64_t offset = std::uint64_t{blocks_.size() - 1} * maxBlock + used_;
    used_ += length;
    size_ += length;
    return offset;
}

std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos) return {".", pattern};
    if (slash == 0) return {"/", pattern.substr(1)};
    return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

void useWalkRoot(std::string_view path, UniqueFd root, DirectoryIdentity identity) {
    WalkState& w = walkState;
    // Even without a root: a walk prepared from a directory it cannot open
    // finds nothing rather than open its path, which may name another.
    w.prepared = true;
    w.preparedPath.assign(path);
    w.preparedRoot = std::move(root);
    w.preparedIdentity = identity;
}

UniqueFd openWalkRootCopy(std::string_view dir, DirectoryIdentity& identity) {
    const WalkState& w = walkState;
    // Opened anew from the walk's own, not duplicated: a duplicate would
    // share its position in the directory with the walk's listings.
    int root = -1;
    if (w.scoped && w.chain.started() && w.chain.depth() == 0 && w.chain.path() == dir) {
        root = w.chain.top();
        identity = w.chain.topIdentity();
    } else if (w.prepared && w.preparedPath == dir) {
        root = w.preparedRoot.get();
        identity = w.preparedIdentity;
    }
    if (root < 0) return openByPath(dir, identity);
    DirectoryIdentity reopened;
    UniqueFd copy = openDirectoryAt(root, ".", Opener::other, reopened);
    if (reopened != identity) return UniqueFd();
    return copy;
}

void giveBackWalkDescriptors() {
    if (walkState.givingBack) walkState.givingBack();
    if (walkState.ahead != nullptr) walkState.ahead->giveBack();
    walkState.chain.giveBack();
}

WalkScope::WalkScope(std::string_view dir) {
    WalkState& w = walkState;
    DirectoryIdentity identity;
    UniqueFd root;
    if (w.prepared && w.preparedPath == dir) {
        root = std::move(w.preparedRoot);
        identity = w.preparedIdentity;
    } else {
        root = openByPath(dir, identity);
    }
    w.prepared = false;
    w.chain = DirectoryChain(Opener::walk, heldDirectoryShare());
    startChain(dir, std::move(root), identity);
    w.scoped = true;
}

WalkScope::~WalkScope() {
    WalkState& w = walkState;
    startChain("", UniqueFd(), {});
    w.scoped = false;
    w.givingBack = nullptr;
    w.ahead = nullptr;
    w.aheadReading.reset();
}

const ExactListing& WalkScope::exactListing() const {
    return walkState.exact;
}

void WalkScope::listAheadWith(DirectoriesAhead* ahead) {
    walkState.ahead = ahead;
    walkState.aheadReading.reset();
}

void WalkScope::onGivingBack(std::function<void()> giveBack) {
    walkState.givingBack = std::move(giveBack);
}

void setDiskTransferArea(FindRecord* record) {
    transferArea = record;
}

int findEntry(std::string_view pattern, int next, int mask) {
    if (transferArea == nullptr) return 0;
    FindRecord& record = *transferArea;
    if (next == 0 ? !startListing(record, pattern, mask) : !resume(record)) return 0;
    if (nextMatch(record)) return 1;
    // The pass is over: its directory is no longer needed open.
    if (!(record.mask & directoryAttribute)) {
        record.partDirectory.reset();
        record.directoryFd = -1;
        record.directoryHandle.reset();
    }
    return 0;
}

}  // namespace mirvo
