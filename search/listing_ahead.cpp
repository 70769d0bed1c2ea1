#include "search/listing_ahead.h"

#include <array>
#include <chrono>
#include <new>
#include <utility>

#include "platform/files/keep_alive.h"
#include "search/directory_chain.h"
#include "search/name_match.h"

namespace mirvo {
namespace {

// Of each directory, this many subdirectories are queued at a time; more as
// the walk takes them.
constexpr std::size_t queuedPerDirectory = 32;
// A subdirectory that is one of so many levels above it (a bind mount of an
// ancestor) is not queued: the walk never goes down into it, and listing
// ahead would go round the loop until every place ahead was taken. A
// longer loop costs at most those places, which the walk frees as it passes.
constexpr std::size_t loopLevelsChecked = 8;

}  // namespace

// The subdirectories of one directory that the walk will go down into.
struct ListingAhead::Family {
    struct Child {
        std::string name;
        std::uint64_t inode = 0;
    };
    std::size_t depth = 0;  // of the subdirectories
    // The parent and the directories above it, nearest first, as far as
    // they were listed ahead (or the parent alone, the walk's own).
    std::array<FileIdentity, loopLevelsChecked> above;
    std::size_t levelsAbove = 0;
    const FileIdentity& parent() const { return above[0]; }
    std::shared_ptr<const UniqueFd> parentFd;
    std::vector<Child> children;
    // The walk's alone under the lock: the next child not queued, how many
    // are queued, and the last queued.
    std::size_t next = 0;
    std::size_t queued = 0;
    NodeList::iterator last;
    bool hasLast = false;
};

// One directory queued: waiting to be listed, being listed, listed (or
// failed: the walk lists it itself).
struct ListingAhead::Node {
    enum class State { waiting, listing, listed, failed };
    // Fixed once queued.
    std::shared_ptr<Family> family;
    std::size_t depth = 0;
    std::string name;
    FileIdentity expected;
    NodeList::iterator self;
    // Under the lock.
    State state = State::waiting;
    bool dropped = false;
    bool passed = false;  // before scanFrom_
    std::shared_ptr<UniqueFd> directory;
    FileIdentity identity;
    std::shared_ptr<const DirectoryReading> reading;
    std::size_t bytes = 0;
    bool subdirectoriesKnown = false;
};

ListingAhead::ListingAhead(FileSystem& fs, std::size_t mostHeld, std::size_t mostHeldBytes,
                           const ExactListing& exact, std::function<void()> wake, bool listing,
                           std::string_view filesPattern)
    : fs_(fs),
      mostHeld_(mostHeld),
      mostHeldBytes_(mostHeldBytes),
      exact_(exact),
      wake_(std::move(wake)),
      filesPattern_(filesPattern),
      scanFrom_(nodes_.end()),
      listing_(listing) {}

ListingAhead::~ListingAhead() = default;

std::shared_ptr<ListingAhead::Family> ListingAhead::makeFamily(
    std::size_t depth, const std::shared_ptr<const UniqueFd>& directory,
    const DirectoryReading& reading, const Family* up) {
    auto family = std::make_shared<Family>();
    family->depth = depth;
    family->parentFd = directory;
    family->above[0] = reading.identity;
    family->levelsAbove = 1;
    for (std::size_t i = 0; up != nullptr && i < up->levelsAbove && i + 1 < loopLevelsChecked; ++i)
        family->above[family->levelsAbove++] = up->above[i];
    const auto isAbove = [&](const FileIdentity& identity) {
        for (std::size_t i = 0; i < family->levelsAbove; ++i)
            if (family->above[i] == identity) return true;
        return false;
    };
    for (const DirectoryReading::Entry& entry : reading.entries) {
        if (!entry.directory) continue;
        const std::string_view name = reading.name(entry);
        const std::uint64_t inode = reading.inode(entry);
        // As a directories pass finds them ("." and ".." have no inode).
        if (inode == 0 || isAbove({reading.identity.device, inode}) ||
            !matchesNamePattern(name, DirectoryReading::directoriesPattern))
            continue;
        family->children.push_back({std::string(name), inode});
    }
    return family;
}

ListingAhead::NodeList ListingAhead::makeNodes(const std::shared_ptr<Family>& queuing) {
    Family& family = *queuing;
    NodeList made;
    while (family.queued < queuedPerDirectory && family.next < family.children.size()) {
        const Family::Child& child = family.children[family.next++];
        auto node = std::make_shared<Node>();
        node->family = queuing;
        node->depth = family.depth;
        node->name = child.name;
        node->expected = {family.parent().device, child.inode};
        // Its place stays its own once spliced into the queue.
        node->self = made.insert(made.end(), node);
        family.last = node->self;
        family.hasLast = true;
        ++family.queued;
    }
    if (family.next == family.children.size()) family.children = {};
    return made;
}

void ListingAhead::insertNodes(NodeList& made, NodeList::iterator at) {
    if (made.empty()) return;
    // Queued before the first waiting node, they are the first waiting now.
    const bool first = at == scanFrom_ || (at != nodes_.end() && (*at)->passed);
    const NodeList::iterator queued = made.begin();
    waiting_ += made.size();
    nodes_.splice(at, made);
    if (first) {
        // What lay between them and the first waiting node now lies behind.
        for (NodeList::iterator it = at; it != scanFrom_ && it != nodes_.end(); ++it)
            (*it)->passed = false;
        scanFrom_ = queued;
    }
    tellWork();
}

void ListingAhead::queueMore(const std::shared_ptr<Family>& queuing, NodeList::iterator at) {
    NodeList made = makeNodes(queuing);
    insertNodes(made, at);
}

void ListingAhead::read(std::size_t depth, const std::shared_ptr<const UniqueFd>& directory,
                        const DirectoryReading& reading) {
    if (!listing_ || directory == nullptr) return;
    std::shared_ptr<Family> family = makeFamily(depth + 1, directory, reading, nullptr);
    if (family->children.empty()) return;
    // Made before the lock is taken: no one else knows of them yet.
    NodeList made = makeNodes(family);
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) return;
        // Its subdirectories are the next the walk needs.
        insertNodes(made, nodes_.begin());
    }
    wake_();
}

void ListingAhead::tellWork() {
    // Exactly what a worker would find: it sleeps, or stands by, on it.
    // Sequentially consistent, as the pool's count of sleepers: a worker
    // that counted itself asleep and then saw no work, or the waker that
    // told work and then saw no sleeper, sees the other's write.
    mayHaveWork_ = waiting_ > 0 && pick() != nodes_.end();
}

void ListingAhead::drop(NodeList::iterator at, NodeList& gone) {
    Node& node = **at;
    node.dropped = true;
    if (node.state == Node::State::waiting) --waiting_;
    if (node.state == Node::State::listed) {
        --held_;
        heldBytes_ -= node.bytes;
        node.directory.reset();
        node.reading.reset();
    }
    Family& family = *node.family;
    --family.queued;
    if (family.hasLast && family.last == at) family.hasLast = false;
    if (scanFrom_ == at) ++scanFrom_;
    gone.splice(gone.end(), nodes_, at);
    tellWork();
}

bool ListingAhead::take(std::size_t depth, const FileIdentity& parent, std::string_view name,
                        const FileIdentity& expected, Listed& listed) {
    if (!listing_) return false;
    // What is dropped is let go of once the lock is given up: the last of a
    // family holds its parent's descriptor.
    NodeList gone;
    std::unique_lock lock(mutex_);
    while (!nodes_.empty()) {
        const NodeList::iterator head = nodes_.begin();
        const std::shared_ptr<Node> node = *head;
        // What lies deeper than the directory entered, or beside it before
        // it, was passed over: a loop not entered, a subtree given up.
        if (node->depth < depth) return false;
        const bool sibling = node->depth == depth && node->family->parent() == parent;
        if (sibling) {
            // More of its directory's subdirectories come behind those
            // queued, before the directory's later siblings.
            Family& family = *node->family;
            if (family.hasLast && family.next < family.children.size()) {
                NodeList::iterator at = std::next(family.last);
                while (at != nodes_.end() && (*at)->depth > family.depth)
                    ++at;
                queueMore(node->family, at);
                lock.unlock();
                wake_();
                lock.lock();
            }
        }
        if (!sibling || node->name != name || node->expected != expected) {
            drop(head, gone);
            continue;
        }
        while (node->state == Node::State::listing) {
            // The screen keeps up, signals act and the walk takes back what
            // the workers scanned (or scans what none took) while a worker
            // lists on.
            lock.unlock();
            keepListingAlive();
            lock.lock();
            if (node->state != Node::State::listing) break;
            listed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        if (node->dropped) return false;  // given back meanwhile
        const bool wasListed = node->state == Node::State::listed;
        if (wasListed) {
            listed.directory = SharedFd(std::move(node->directory));
            listed.identity = node->identity;
            listed.reading = std::move(node->reading);
            listed.subdirectoriesKnown = node->subdirectoriesKnown;
            node->state = Node::State::failed;  // nothing held any more
            --held_;
            heldBytes_ -= node->bytes;
            ++taken_;
        }
        drop(node->self, gone);
        return wasListed;
    }
    return false;
}

void ListingAhead::giveBack() {
    NodeList gone;
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        for (const std::shared_ptr<Node>& node : nodes_) {
            node->dropped = true;
            if (node->state == Node::State::listed) {
                --held_;
                heldBytes_ -= node->bytes;
            }
        }
        gone.swap(nodes_);
        scanFrom_ = nodes_.end();
        waiting_ = 0;
        tellWork();
    }
    // Closed here, outside the lock: the descriptors of the directories
    // listed and of those whose subdirectories waited.
}

ListingAhead::NodeList::iterator ListingAhead::pick() {
    if (stopped_ || held_ >= mostHeld_) return nodes_.end();
    // Each node is looked at once on its way out of waiting, not once for
    // every worker that looks for work.
    for (; scanFrom_ != nodes_.end() && (*scanFrom_)->state != Node::State::waiting; ++scanFrom_)
        (*scanFrom_)->passed = true;
    if (scanFrom_ == nodes_.end()) return nodes_.end();
    if (heldBytes_ >= mostHeldBytes_ && scanFrom_ != nodes_.begin()) return nodes_.end();
    return scanFrom_;
}

bool ListingAhead::work() {
    if (!mayHaveWork_.load(std::memory_order_relaxed)) return false;
    std::unique_lock lock(mutex_);
    const NodeList::iterator it = pick();
    if (it == nodes_.end()) return false;
    const std::shared_ptr<Node> node = *it;
    node->state = Node::State::listing;
    node->passed = true;
    ++scanFrom_;
    --waiting_;
    ++held_;
    tellWork();
    const std::shared_ptr<Family> family = node->family;
    lock.unlock();
    // Another worker takes what is left meanwhile: the next listing, or the
    // files this one leaves while it lists.
    wake_();

    // Opened from its parent as the walk opens it, and read whole; a worker
    // never gives descriptors back (the walk does, when it lists the
    // directory itself after a failure here).
    FileIdentity identity;
    std::shared_ptr<DirectoryReading> reading;
    std::shared_ptr<UniqueFd> directory;
    std::shared_ptr<Family> children;
    NodeList made;
    bool ok = false;
    try {
        UniqueFd fd = openDirectoryAt(fs_, family->parentFd->get(), node->name.c_str(),
                                      Opener::other, identity);
        reading = std::make_shared<DirectoryReading>();
        ok = fd.valid() && identity == node->expected &&
             readDirectory(fs_, fd.get(), identity, Opener::other, exact_, *reading);
        if (ok) {
            // What its two passes find is matched here too, not in the
            // walk's turn.
            reading->matchAhead(filesPattern_);
            directory = std::make_shared<UniqueFd>(std::move(fd));
            children = makeFamily(node->depth + 1, directory, *reading, family.get());
        }
        // Made before the lock is taken again: no one else knows of them yet.
        if (children != nullptr) made = makeNodes(children);
    } catch (const std::bad_alloc&) {
        // Memory ran short: the walk lists the directory itself, and ends
        // the run at its next safe point if memory stays short.
        ok = false;
    }

    bool queued = false;
    lock.lock();
    if (node->dropped || stopped_) {
        node->state = Node::State::failed;
        --held_;
    } else if (!ok) {
        node->state = Node::State::failed;
        --held_;
    } else {
        node->state = Node::State::listed;
        node->directory = std::move(directory);
        node->identity = identity;
        node->bytes = reading->bytes();
        node->reading = std::move(reading);
        node->subdirectoriesKnown = true;
        heldBytes_ += node->bytes;
        if (!made.empty()) {
            // Right behind it: the walk goes down into them before its
            // later siblings.
            insertNodes(made, std::next(node->self));
            queued = true;
        }
    }
    tellWork();
    listed_.notify_all();
    lock.unlock();
    if (queued) wake_();
    return true;
}

}  // namespace mirvo
