#include "search/listing.h"

#include <cerrno>

#include "platform/files/descriptor_budget.h"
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
    FileIdentity foundIdentity;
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
    FileIdentity preparedIdentity;
};
WalkState walkState;

UniqueFd openByPath(std::string_view dir, FileIdentity& identity) {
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

void startChain(std::string_view path, UniqueFd root, FileIdentity identity) {
    WalkState& w = walkState;
    // A process out of descriptors takes them back from the walk.
    setDescriptorGiveBack(giveBackWalkDescriptors);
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
            FileIdentity identity;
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
        FileIdentity identity = w.chain.topIdentity();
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

std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos) return {".", pattern};
    if (slash == 0) return {"/", pattern.substr(1)};
    return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

void useWalkRoot(std::string_view path, UniqueFd root, FileIdentity identity) {
    WalkState& w = walkState;
    // Even without a root: a walk prepared from a directory it cannot open
    // finds nothing rather than open its path, which may name another.
    w.prepared = true;
    w.preparedPath.assign(path);
    w.preparedRoot = std::move(root);
    w.preparedIdentity = identity;
}

UniqueFd openWalkRootCopy(std::string_view dir, FileIdentity& identity) {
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
    FileIdentity reopened;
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
    FileIdentity identity;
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
