/*
 * Gives a tree walk its entries pass by pass, keeping a stack of listing positions beside a chain
 * of open directories. Each pass steps by index through a directory read whole, and enter and
 * leave move both stacks together, so a parent resumes just after the entry that was entered.
 * start comes first, and enter relies on the identity recorded by the latest successful next.
 */
#include "search/descriptor_lister.h"

#include "platform/files/file_system.h"
#include "search/listing.h"
#include "search/name_match.h"

namespace mirvo {

bool filesPassGives(const DirectoryReading& reading, const DirectoryReading::Entry& entry,
                    std::string_view namePattern) {
    return !entry.directory && matchesNamePattern(reading.name(entry), namePattern);
}

DescriptorLister::DescriptorLister(FileSystem& fs, Opener opener, std::size_t heldAncestors)
    : fs_(fs), opener_(opener), chain_(fs, opener, heldAncestors) {
    levels_.emplace_back();
}

void DescriptorLister::start(std::string_view path, UniqueFd root, FileIdentity identity) {
    if (!root.valid()) return;
    // Asked while the descriptor is still here: the next line moves it into the chain.
    exact_ = ExactListing(fs_, root.get(), identity);
    chain_.start(path, std::move(root), identity);
}

bool DescriptorLister::start(std::string_view path) {
    WalkRoot root = openWalkRootByPath(fs_, path);
    if (!root.fd.valid()) return false;
    start(path, std::move(root.fd), root.identity);
    return true;
}

bool DescriptorLister::list(bool filesPass, const Pattern& pattern, std::uint64_t reading) {
    Level& level = levels_.back();
    level.filesPass = filesPass;
    level.namePattern.assign(pattern.name);
    level.next = 0;
    filesDirectory_.reset();
    // The directories pass gives the files pass's reading again.
    if (!filesPass && reading == 0) {
        level.reading = reading_;
        return reading_ != nullptr;
    }
    // Dropped before anything can fail, so after a failed list next gives nothing, and a
    // directories pass asking for the same reading fails too.
    level.reading.reset();
    reading_.reset();
    if (!chain_.started() || chain_.topLost()) return false;
    FileIdentity identity = chain_.topIdentity();
    UniqueFd directory;
    int fd = chain_.top();
    if (filesPass) {
        // Either way the descriptor is separate from the chain's. Following a part also sets
        // identity to the directory reached, which the reading is then recorded under.
        directory = pattern.part.empty()
                        ? fs_.duplicate(fd)
                        : followDirectoryPart(fs_, fd, pattern.part, chain_.rootIdentity().device,
                                              opener_, identity);
        if (!directory.valid()) return false;
        fd = directory.get();
    }
    // A new object each time, since levels above may still be stepping through theirs.
    auto read = std::make_shared<DirectoryReading>();
    if (!readDirectory(fs_, fd, identity, opener_, exact_, *read)) return false;
    reading_ = std::move(read);
    level.reading = reading_;
    if (filesPass) filesDirectory_ = std::move(directory);
    return true;
}

bool DescriptorLister::next(ListedEntry& entry) {
    Level& level = levels_.back();
    if (level.reading == nullptr) return false;
    const DirectoryReading& reading = *level.reading;
    while (level.next < reading.entries.size()) {
        const DirectoryReading::Entry& listed = reading.entries[level.next++];
        if (level.filesPass ? !filesPassGives(reading, listed, level.namePattern)
                            : !matchesNamePattern(reading.name(listed), level.namePattern))
            continue;
        entry = {reading.name(listed), listed.directory};
        lastFound_ = {reading.identity.device, reading.inode(listed)};
        return true;
    }
    return false;
}

bool DescriptorLister::enter(std::string_view name) {
    if (!chain_.started() || !chain_.enter(name, lastFound_)) return false;
    levels_.emplace_back();
    return true;
}

void DescriptorLister::leave() {
    // After the pop the last index is the chain's new depth: from three levels to two, leaveTo(1).
    // Only a level that enter added may be left.
    levels_.pop_back();
    // No longer the directory it was: the rest of it is passed over.
    if (!chain_.leaveTo(levels_.size() - 1)) levels_.back().reading.reset();
}

}  // namespace mirvo
