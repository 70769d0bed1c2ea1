#pragma once
// The walk's directories listed ahead of it by the pool's workers, in the
// order the walk will go down into them.
//
// Every directory the walk reads tells its subdirectories (those its
// directories pass enters) to the queue; a worker takes the first not yet
// listed, opens it from its parent's descriptor as the walk would (no link
// followed, checked to be the directory its parent's listing recorded) and
// reads it whole, then puts its own subdirectories right behind it. So the
// queue is the rest of the walk's order as far as it is known: depth first,
// each directory followed by its subdirectories, then by its later
// siblings. The walk takes each listing as it goes down into the directory,
// and drops what it passed over; a directory not listed yet it lists itself.
//
// Bounds: at most `mostHeld` directories listed or being listed at a time
// (each holds its descriptor and its reading), a fixed number of each
// directory's subdirectories queued at a time, and listing stops taking
// directories far from the head once the readings held grow past a fixed
// size.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "search/brief_mutex.h"
#include "search/directory_reading.h"
#include "search/listing.h"

namespace mirvo {

class ListingAhead final : public DirectoriesAhead {
  public:
    // For a walk through `fs` whose listings take `exact` at its word;
    // `wake` wakes a worker when there is something to list, and when a
    // worker starts a listing (another takes what it leaves meanwhile).
    // Without `listing`, nothing is queued or listed until startListing().
    // Each directory listed has what a walk's passes find in it matched
    // too: the files of `filesPattern` (empty: none), and what its
    // directories pass keeps.
    ListingAhead(FileSystem& fs, std::size_t mostHeld, std::size_t mostHeldBytes,
                 const ExactListing& exact, std::function<void()> wake, bool listing,
                 std::string_view filesPattern = {});
    ~ListingAhead();
    ListingAhead(const ListingAhead&) = delete;
    ListingAhead& operator=(const ListingAhead&) = delete;

    // The walk's side (DirectoriesAhead), and on the walk's thread: from now
    // on the walk's directories are listed ahead of it.
    void startListing() { listing_ = true; }
    bool listing() const { return listing_; }
    void read(std::size_t depth, const std::shared_ptr<const UniqueFd>& directory,
              const DirectoryReading& reading) override;
    bool take(std::size_t depth, const FileIdentity& parent, std::string_view name,
              const FileIdentity& expected, Listed& listed) override;
    void giveBack() override;

    // A worker's side: lists the first directory waiting, if one may be
    // listed now; false when none.
    bool work();
    // Whether work() would find a directory to list (a worker sleeps when
    // not); without the lock, as a worker standing by looks often.
    bool hasWork() const { return mayHaveWork_; }

    // What was listed ahead and taken by the walk.
    std::uint64_t taken() const { return taken_; }

  private:
    struct Family;
    struct Node;
    using NodeList = std::list<std::shared_ptr<Node>>;

    // The subdirectories of `directory`, read as `reading`, in the family
    // `up` (null: the walk's own directory).
    std::shared_ptr<Family> makeFamily(std::size_t depth,
                                       const std::shared_ptr<const UniqueFd>& directory,
                                       const DirectoryReading& reading, const Family* up);
    // Makes the next of `family`'s subdirectories to queue, a batch at most.
    NodeList makeNodes(const std::shared_ptr<Family>& family);
    // Queues `made` (from makeNodes) before `at`.
    void insertNodes(NodeList& made, NodeList::iterator at);
    // Queues more of `family`'s subdirectories, behind those queued and
    // their own.
    void queueMore(const std::shared_ptr<Family>& family, NodeList::iterator at);
    NodeList::iterator pick();
    // Takes `node` out of the queue into `gone`.
    void drop(NodeList::iterator node, NodeList& gone);
    // Under the lock, after any change: whether a worker may find a
    // directory to list, told to the workers without the lock.
    void tellWork();

    FileSystem& fs_;
    const std::size_t mostHeld_;
    const std::size_t mostHeldBytes_;
    const ExactListing& exact_;
    const std::function<void()> wake_;
    const std::string filesPattern_;

    // Taken by every worker each time it looks for work, and by the walk
    // for each directory it goes down into.
    BriefMutex mutex_;
    std::condition_variable_any listed_;
    NodeList nodes_;
    // The first node that may be waiting: every node before it is listed,
    // being listed or failed.
    NodeList::iterator scanFrom_;
    std::size_t held_ = 0;       // directories listed or being listed, not yet taken
    std::size_t heldBytes_ = 0;  // the size of the readings they hold
    std::size_t waiting_ = 0;    // directories queued, not yet being listed
    bool stopped_ = false;
    bool listing_;  // the walk's alone
    // Every worker asks for a listing each time it looks for work: without
    // the lock, whether one may be listed now (set by tellWork).
    std::atomic<bool> mayHaveWork_{false};
    std::uint64_t taken_ = 0;  // the walk's alone
};

}  // namespace mirvo
