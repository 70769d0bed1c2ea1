/*
 * Opens directories relative to a parent's descriptor and keeps the stack of levels from a walk's
 * root down to its current directory. Going down pushes a level and may close a descriptor higher
 * up; climbing pops levels one at a time and reopens each parent as needed. The stack, the
 * identity set and the path describe the same levels: each level's path length marks where its
 * name ends, which is how a reopening finds the names again.
 */
#include "search/directory_chain.h"

#include <cerrno>
#include <string>

#include "platform/files/descriptor_budget.h"
#include "platform/files/file_system.h"

namespace mirvo {

UniqueFd openDirectoryAt(FileSystem& fs, int parent, const char* name, Opener opener,
                         FileIdentity& identity) {
    FileStatus status;
    UniqueFd directory = fs.openDirectory(parent, name, DirectoryUse::listing, status);
    // errno is tested right after the failed open, before another call can change it.
    if (!directory.valid() && opener == Opener::walk && outOfDescriptors(errno)) {
        giveBackDescriptors();
        directory = fs.openDirectory(parent, name, DirectoryUse::listing, status);
    }
    if (!directory.valid()) return UniqueFd();
    identity = {status.device, status.inode};
    return directory;
}

UniqueFd followDirectoryPart(FileSystem& fs, int from, std::string_view part, std::uint64_t device,
                             Opener opener, FileIdentity& identity) {
    UniqueFd current;
    std::string step;
    bool moved = false;
    while (!part.empty()) {
        const std::size_t slash = part.find('/');
        step.assign(part.substr(0, slash));
        part.remove_prefix(slash == std::string_view::npos ? part.size() : slash + 1);
        if (step.empty() || step == ".") continue;
        UniqueFd next =
            openDirectoryAt(fs, moved ? current.get() : from, step.c_str(), opener, identity);
        if (!next.valid() || identity.device != device) return UniqueFd();
        // The directory stepped from is closed only now, after the next one was opened relative to
        // it.
        current = std::move(next);
        moved = true;
    }
    // A part such as "" or "./." opened nothing, so `from` is opened anew: the caller gets a
    // descriptor of its own and `from` stays untouched.
    if (!moved) return openDirectoryAt(fs, from, ".", opener, identity);
    return current;
}

void DirectoryChain::start(std::string_view path, UniqueFd root, FileIdentity identity) {
    clear();
    path_.assign(path);
    Level& level = levels_.emplace_back();
    level.fd = std::move(root);
    level.identity = identity;
    level.pathLength = path_.size();
    held_.insert(identity);
}

void DirectoryChain::clear() {
    levels_.clear();
    held_.clear();
    path_.clear();
}

bool DirectoryChain::enter(std::string_view name, FileIdentity expected) {
    if (levels_.empty() || levels_.back().lost || holds(expected)) return false;
    FileIdentity identity;
    UniqueFd fd = openDirectoryAt(*fs_, levels_.back().fd.get(), std::string(name).c_str(), opener_,
                                  identity);
    return enterOpened(name, std::move(fd), identity, expected);
}

bool DirectoryChain::enterOpened(std::string_view name, SharedFd fd, FileIdentity identity,
                                 FileIdentity expected) {
    if (levels_.empty() || levels_.back().lost || holds(expected)) return false;
    if (!fd.valid() || identity != expected) return false;
    // With heldAncestors_ 2 and levels 0 to 3 present, 4 > 3 closes level 4 - 1 - 2 = 1, leaving 2
    // and 3 open above the new level 4. The index is at least 1, so the root is never closed here.
    const std::size_t depthNow = levels_.size();
    // The levels above stay open within the budget: the nearest ones, which
    // the walk climbs back to first, and the root.
    if (depthNow > heldAncestors_ + 1) levels_[depthNow - 1 - heldAncestors_].fd.reset();
    path_ += '/';
    path_ += name;
    Level& level = levels_.emplace_back();
    level.fd = std::move(fd);
    level.identity = identity;
    level.pathLength = path_.size();
    held_.insert(identity);
    return true;
}

void DirectoryChain::leaveOne() {
    // Popped but kept alive, because reachParent may need its descriptor to open "..".
    Level child = std::move(levels_.back());
    levels_.pop_back();
    held_.erase(child.identity);
    reachParent(child);
    // The level left is closed by the closer, where there is one.
    if (closer_ == nullptr) return;
    // The level's own hold is dropped first, so that `last` can be the only owner left when the
    // closer gets it.
    std::shared_ptr<const UniqueFd> last = child.fd.share();
    child.fd.reset();
    closer_->closeLater(std::move(last));
}

void DirectoryChain::reachParent(const Level& child) {
    Level& parent = levels_.back();
    if (parent.fd.valid() || parent.lost) return;
    // Given up on the way down: reached again from the child, which must
    // still lie in it.
    FileIdentity identity;
    if (child.fd.valid() && !child.lost) {
        parent.fd = openDirectoryAt(*fs_, child.fd.get(), "..", opener_, identity);
        if (parent.fd.valid() && identity == parent.identity) return;
    }
    // The child was moved away: down again from the nearest level above
    // that is still open, by the names on the path, each step checked.
    std::size_t from = levels_.size() - 1;
    // If level 3 is wanted and level 2 is closed but 1 is open, `from` ends at 2, and the loop
    // below opens level 2 from 1, then 3 from 2.
    while (from > 0 && (!levels_[from - 1].fd.valid() || levels_[from - 1].lost))
        --from;
    UniqueFd fd;
    int at = from == 0 ? -1 : levels_[from - 1].fd.get();
    for (std::size_t i = from; i < levels_.size() && at >= 0; ++i) {
        const std::size_t nameAt = levels_[i - 1].pathLength + 1;
        const std::string name = path_.substr(nameAt, levels_[i].pathLength - nameAt);
        fd = openDirectoryAt(*fs_, at, name.c_str(), opener_, identity);
        if (!fd.valid() || identity != levels_[i].identity) fd.reset();
        at = fd.get();
    }
    // Only the wanted level is stored; those opened on the way are closed again. This also
    // replaces a wrong directory that ".." may have given.
    parent.fd = std::move(fd);
    parent.lost = !parent.fd.valid();
}

// A lost level on the way does not stop the climb, since a higher one may still be open or
// reachable. The path is cut only at the end: until then reachParent reads names from it.
bool DirectoryChain::leaveTo(std::size_t depth) {
    while (levels_.size() > depth + 1)
        leaveOne();
    path_.resize(levels_.back().pathLength);
    return !levels_.back().lost;
}

void DirectoryChain::giveBack() {
    // Starts at 1 and stops before the last level, so with one or two levels nothing is closed.
    for (std::size_t i = 1; i + 1 < levels_.size(); ++i)
        levels_[i].fd.reset();
}

}  // namespace mirvo
