#include "search/listing.h"

#include <cerrno>

#include "platform/files/descriptor_budget.h"
#include "platform/files/file_system.h"
#include "search/name_match.h"

namespace mirvo {
namespace {

// Whether `pattern` names something below the directory the chain is in.
// A walk's own patterns are its path and more, so within one the name of
// the level it is in (the root: its whole path) tells them apart, at no cost
// in proportion to the depth.
bool belowChain(std::string_view pattern, const DirectoryChain& chain) {
    const std::string& path = chain.path();
    if (pattern.size() <= path.size() || pattern[path.size()] != '/') return false;
    const std::string_view name = chain.topName();
    return pattern.substr(path.size() - name.size(), name.size()) == name;
}

}  // namespace

bool cannotBeListed(int error) {
    return error != 0 && error != ENOENT && error != ENOTDIR && error != ELOOP;
}

WalkRoot openWalkRootByPath(FileSystem& fs, std::string_view dir) {
    WalkRoot root;
    root.path.assign(dir);
    FileStatus status;
    root.fd = fs.openDirectoryByPath(dir.empty() ? std::string_view("/") : dir, status);
    if (root.fd.valid())
        root.identity = {status.device, status.inode};
    else
        root.unlistable = cannotBeListed(errno);
    return root;
}

WalkListing::WalkListing(FileSystem& fs, WalkRoot root)
    : fs_(fs), chain_(fs, Opener::walk, heldDirectoryShare()) {
    // A process out of descriptors takes them back from the walk.
    setDescriptorGiveBack(
        [](void* walk) { static_cast<WalkListing*>(walk)->giveBackDescriptors(); }, this);
    if (!root.fd.valid()) {
        rootUnlistable_ = root.unlistable;
        return;
    }
    exact_ = ExactListing(fs, root.fd.get(), root.identity);
    chain_.start(root.path, std::move(root.fd), root.identity);
}

WalkListing::~WalkListing() {
    setDescriptorGiveBack(nullptr, nullptr);
}

void WalkListing::giveBackDescriptors() {
    if (givingBack_) givingBack_();
    if (ahead_ != nullptr) ahead_->giveBack();
    chain_.giveBack();
}

void WalkListing::letGo(std::shared_ptr<const DirectoryReading>& reading) {
    if (releaser_ != nullptr && reading != nullptr) releaser_->releaseLater(std::move(reading));
    reading.reset();
}

void WalkListing::listAheadWith(DirectoriesAhead* ahead) {
    ahead_ = ahead;
    aheadReading_.reset();
}

// Whether `rest` (a pattern below the directory the chain is in) names
// something in the directory it could not enter.
bool WalkListing::inRefused(std::string_view rest) const {
    return !refused_.empty() && rest.size() > refused_.size() && rest.starts_with(refused_) &&
           rest[refused_.size()] == '/';
}

// Brings the chain to the directory that a find first's pattern lists:
// `part` gets the pattern's directory part below it (empty: none). False
// when that directory cannot be reached.
bool WalkListing::reach(std::string_view pattern, std::string_view& part) {
    DirectoryChain& chain = chain_;
    if (!chain.started()) {
        // Both passes of a root that could not be opened.
        unlistable_ = rootUnlistable_;
        return false;
    }
    if (!belowChain(pattern, chain)) return false;
    std::string_view rest = pattern.substr(chain.path().size() + 1);
    if (found_) {
        found_ = false;
        const std::string_view name = foundName_;
        if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '/') {
            errno = 0;
            aheadReading_.reset();
            DirectoriesAhead::Listed listed;
            bool entered;
            if (ahead_ != nullptr && ahead_->take(chain.depth() + 1, chain.topIdentity(), name,
                                                  foundIdentity_, listed)) {
                entered = chain.enterOpened(name, std::move(listed.directory), listed.identity,
                                            foundIdentity_);
                if (entered) {
                    aheadReading_ = std::move(listed.reading);
                    aheadDepth_ = chain.depth();
                    aheadSubdirectoriesKnown_ = listed.subdirectoriesKnown;
                }
            } else {
                entered = chain.enter(name, foundIdentity_);
            }
            if (!entered) {
                refused_.assign(name);
                refusedUnlistable_ = cannotBeListed(errno);
                unlistable_ = refusedUnlistable_;
                return false;
            }
            refused_.clear();
            rest.remove_prefix(name.size() + 1);
        }
    } else if (inRefused(rest)) {
        unlistable_ = refusedUnlistable_;
        return false;
    }
    const std::size_t slash = rest.rfind('/');
    part = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    return !chain.topLost();
}

bool WalkListing::startListing(FindRecord& record, std::string_view pattern, int mask) {
    const bool filesPass = (mask & directoryAttribute) == 0;
    const std::string_view namePattern = splitPattern(pattern).second;
    record.namePattern.assign(namePattern);
    record.mask = mask;
    record.nextEntry = 0;
    const bool fresh = record.filesListingFresh;
    record.filesListingFresh = false;
    std::string_view part;
    record.listed = false;
    record.matched = nullptr;
    record.everyEntryMatches = false;
    record.unlistable = false;
    unlistable_ = false;
    if (!reach(pattern, part)) {
        record.unlistable = unlistable_;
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
                       !record.throughPart && record.level == chain_.depth() &&
                       record.reading != nullptr;
    if (!reuse) {
        record.reading.reset();
        record.partDirectory.reset();
        record.directoryFd = -1;
        record.directoryHandle.reset();
        record.level = chain_.depth();
        record.throughPart = !part.empty();
        int fd = chain_.top();
        FileIdentity identity = chain_.topIdentity();
        if (record.throughPart) {
            record.partDirectory = followDirectoryPart(fs_, fd, part, chain_.rootIdentity().device,
                                                       Opener::walk, identity);
            if (!record.partDirectory.valid()) return false;
            fd = record.partDirectory.get();
        }
        if (!record.throughPart && aheadReading_ != nullptr && aheadDepth_ == chain_.depth()) {
            // Listed ahead of the walk when it went down into it.
            record.reading = std::move(aheadReading_);
            if (!aheadSubdirectoriesKnown_)
                ahead_->read(chain_.depth(), chain_.topShared(), *record.reading);
        } else {
            auto reading = std::make_shared<DirectoryReading>();
            if (!readDirectory(fs_, fd, identity, Opener::walk, exact_, *reading)) {
                // A listing cut short by a failed read is no listing.
                record.unlistable = !record.throughPart && cannotBeListed(errno);
                record.partDirectory.reset();
                return false;
            }
            record.reading = std::move(reading);
            // Its subdirectories may be listed ahead while the walk takes
            // its files.
            if (!record.throughPart && ahead_ != nullptr)
                ahead_->read(chain_.depth(), chain_.topShared(), *record.reading);
        }
        if (filesPass) {
            record.directoryFd = fd;
            record.device = identity.device;
            record.directoryHandle =
                record.throughPart ? record.partDirectory.share() : chain_.topShared();
        }
        record.filesListingFresh = filesPass;
    }
    const bool ofDirectoriesPattern = namePattern == DirectoryReading::directoriesPattern;
    if (!filesPass) {
        record.partDirectory.reset();
        record.directoryFd = -1;
        record.directoryHandle.reset();
        // Kept apart ahead, where it was listed ahead.
        const DirectoryReading::MatchedAhead* ahead = record.reading->matched.get();
        std::shared_ptr<const DirectoryReading> kept =
            ahead != nullptr && ofDirectoriesPattern
                ? ahead->kept
                : record.reading->keptFor(namePattern, matching_);
        if (kept != nullptr) {
            letGo(record.reading);
            record.reading = std::move(kept);
        }
    }
    // What the pass finds was matched already where the directory was
    // listed ahead, or where it is what a directories pass kept.
    const DirectoryReading& reading = *record.reading;
    const DirectoryReading::MatchedAhead* ahead = reading.matched.get();
    if (ahead != nullptr && filesPass && !ahead->filesPattern.empty() &&
        ahead->filesPattern == namePattern)
        record.matched = &ahead->files;
    else if (ahead != nullptr && !filesPass && ahead->kept == nullptr && ofDirectoriesPattern)
        record.matched = &ahead->directoriesPassFinds;
    record.everyEntryMatches = reading.keptApart && ofDirectoriesPattern;
    record.listed = true;
    return true;
}

bool WalkListing::nextMatch(FindRecord& record) {
    const DirectoryReading& reading = *record.reading;
    const std::vector<std::uint32_t>* matched = record.matched;
    const bool matches = matched != nullptr || record.everyEntryMatches;
    const std::size_t count = matched != nullptr ? matched->size() : reading.entries.size();
    const NamePattern pattern(record.namePattern);
    while (record.nextEntry < count) {
        const std::size_t at = matched != nullptr ? (*matched)[record.nextEntry] : record.nextEntry;
        ++record.nextEntry;
        const DirectoryReading::Entry& entry = reading.entries[at];
        if (entry.directory && !(record.mask & directoryAttribute)) continue;
        const std::string_view name = reading.name(entry);
        if (!matches && !matchesNamePattern(name, pattern)) continue;
        const std::uint64_t inode = reading.inode(entry);
        // A directory that is one of the levels the walk is in (a bind mount
        // of an ancestor) would walk a loop: it is not listed at all.
        if (entry.directory && inode != 0 && chain_.started() &&
            chain_.holds({reading.identity.device, inode}))
            continue;
        record.name.assign(name);
        record.attribute = entry.directory ? directoryAttribute : 0;
        record.inode = inode;
        if (entry.directory && inode != 0) {
            foundName_.assign(name);
            foundIdentity_ = {reading.identity.device, inode};
            found_ = true;
        }
        return true;
    }
    return false;
}

// Find next: the chain climbs back to the record's directory first.
bool WalkListing::resume(FindRecord& record) {
    if (record.reading == nullptr) return false;
    found_ = false;
    refused_.clear();
    // A files pass stays where it is; so does a listing of a chain gone since.
    if (record.directoryFd >= 0 || !chain_.started()) return true;
    if (record.level > chain_.depth()) return false;
    if (!chain_.leaveTo(record.level)) {
        // No longer the directory it was: the rest of it is not listed.
        record.reading.reset();
        return false;
    }
    return true;
}

std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos) return {".", pattern};
    if (slash == 0) return {"/", pattern.substr(1)};
    return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

int WalkListing::findEntry(std::string_view pattern, int next, int mask) {
    if (transferArea_ == nullptr) return 0;
    FindRecord& record = *transferArea_;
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
