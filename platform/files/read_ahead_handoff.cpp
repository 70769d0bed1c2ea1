#include "platform/files/read_ahead_handoff.h"

#include <algorithm>
#include <chrono>

#include "platform/files/keep_alive.h"

namespace mirvo {
namespace {

// Files the walk reads itself each time it would otherwise wait for the
// reader: waiting means the reader has the larger share of the work.
constexpr std::uint64_t filesLeftToTheWalk = 8;
// Directory readings handed to the walk wait in a queue this long at most,
// holding at most this many bytes; beyond, the walk reads for itself.
constexpr std::size_t maxListings = 64;
constexpr std::size_t maxListingBytes = 512 * 1024;

}  // namespace

ReadAheadHandoff::ReadAheadHandoff() = default;

// ---- with the mutex held ------------------------------------------------------

bool ReadAheadHandoff::abandoned(std::uint64_t number) const {
    return stop_ || disabled_ || number <= doneWith_ || number < claimed_;
}

bool ReadAheadHandoff::listingsFull() const {
    return listings_.size() >= maxListings || listingBytes_ >= maxListingBytes;
}

void ReadAheadHandoff::popPiece() {
    ring_.pop();
    if (readerWaiting_) toReader_.notify_one();
}

void ReadAheadHandoff::popHeld() {
    if (held_) {
        held_ = false;
        popPiece();
    }
}

void ReadAheadHandoff::changed() {
    events_.fetch_add(1, std::memory_order_release);
    if (walkWaiting_) toWalk_.notify_one();
}

void ReadAheadHandoff::popListing() {
    listingBytes_ -= listings_.front().bytes;
    listings_.pop_front();
    if (readerWaiting_) toReader_.notify_one();
}

void ReadAheadHandoff::disable() {
    disabled_ = true;
    while (ring_.count() > 0)
        popPiece();
    while (!listings_.empty())
        popListing();
    if (readerWaiting_) toReader_.notify_one();
}

// Spins a moment for the reader to change something, since it works on
// another processor and usually answers within microseconds; false when it
// did not.
bool ReadAheadHandoff::spinForReader(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t seen = events_.load(std::memory_order_relaxed);
    lock.unlock();
    for (int spin = 0; spin < 1000 && events_.load(std::memory_order_acquire) == seen; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
    return events_.load(std::memory_order_relaxed) != seen;
}

// Waits for the reader to change something: the spin first, then sleeps,
// keeping the screen alive and letting signals act.
void ReadAheadHandoff::waitForReader(std::unique_lock<std::mutex>& lock) {
    if (spinForReader(lock)) return;
    walkWaiting_ = true;
    const bool woken =
        toWalk_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::no_timeout;
    walkWaiting_ = false;
    if (!woken || interruptPending()) {
        lock.unlock();
        keepAlive();
        lock.lock();
    }
}

// ---- the reader's side --------------------------------------------------------

bool ReadAheadHandoff::stopped() {
    std::lock_guard lock(mutex_);
    return stop_ || disabled_;
}

void ReadAheadHandoff::startReading(std::uint64_t number) {
    std::lock_guard lock(mutex_);
    readingNow_ = number;
}

void ReadAheadHandoff::offerListing(std::uint64_t number, const std::string& directory,
                                    const std::shared_ptr<const DirectoryReading>& reading) {
    std::lock_guard lock(mutex_);
    if (reading != nullptr && directory.size() <= longestPath && !stop_ && !disabled_ &&
        number >= listingClaimed_ && listings_.size() < maxListings) {
        const std::size_t bytes = directory.size() + reading->names.size() +
                                  reading->entries.size() * sizeof(DirectoryReading::Entry);
        // One reading larger than the limit is handed over alone: the
        // reader keeps it for its files anyway, and the walk need not read
        // a huge directory a second time.
        if (listingBytes_ + bytes <= maxListingBytes || listings_.empty()) {
            listingBytes_ += bytes;
            listings_.push_back({number, directory, reading, bytes});
        }
    }
    readingsDone_ = number;
    readingNow_ = 0;
    changed();
}

bool ReadAheadHandoff::listingRoom() {
    std::lock_guard lock(mutex_);
    return !listingsFull();
}

bool ReadAheadHandoff::waitForListingRoom() {
    std::unique_lock lock(mutex_);
    if (stop_ || disabled_) return false;
    if (listingsFull()) {
        readerWaiting_ = true;
        waitingForListings_ = true;
        toReader_.wait(lock);
        readerWaiting_ = false;
        waitingForListings_ = false;
    }
    return true;
}

bool ReadAheadHandoff::beginFile(std::uint64_t number) {
    std::lock_guard lock(mutex_);
    // Passed by the walk, or left to it.
    if (abandoned(number) || number <= claimed_ || number <= reserved_) return false;
    current_ = number;
    changed();
    return true;
}

bool ReadAheadHandoff::reserve(std::uint64_t number, std::size_t size, ByteRing::Place& place) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (abandoned(number)) return false;
        if (ring_.fits(size, place)) return true;
        readerWaiting_ = true;
        waitingFor_ = size;
        waitingNumber_ = number;
        toReader_.wait(lock);
        readerWaiting_ = false;
    }
}

void ReadAheadHandoff::push(const ByteRing::Place& place, std::uint64_t number, std::size_t size,
                            ByteRing::Kind kind, bool failed, FileIdentity identity) {
    std::lock_guard lock(mutex_);
    ring_.push(place, number, size, kind, failed, identity);
    changed();
}

void ReadAheadHandoff::endFile() {
    std::lock_guard lock(mutex_);
    current_ = 0;
    changed();
}

void ReadAheadHandoff::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed();
}

bool ReadAheadHandoff::readerRests() {
    std::lock_guard lock(mutex_);
    ByteRing::Place place;
    const bool blocked = waitingForListings_
                             ? listingsFull()
                             : !ring_.fits(waitingFor_, place) && !abandoned(waitingNumber_);
    return finished_ || (readerWaiting_ && blocked);
}

// ---- the walk's side ----------------------------------------------------------

bool ReadAheadHandoff::takeFile(std::uint64_t number, std::string_view path,
                                FileIdentity& identity) {
    std::unique_lock lock(mutex_);
    ++counts_.filesAsked;
    if (disabled_) return false;
    popHeld();
    claimed_ = number;
    if (readerWaiting_) toReader_.notify_one();
    for (;;) {
        // Files the walk passed over.
        while (ring_.count() > 0 && ring_.front().number < number)
            popPiece();
        if (ring_.count() > 0) {
            const ByteRing::Piece& piece = ring_.front();
            if (piece.number > number) return false;  // left to the walk
            if (path != std::string_view(ring_.at(piece.offset), piece.size)) {
                // The two listings disagree: the tree changed in between.
                counts_.disagreed = true;
                disable();
                return false;
            }
            identity = piece.identity;
            popPiece();
            ++counts_.filesTaken;
            return true;
        }
        if (current_ != number) return false;
        reserved_ = number + filesLeftToTheWalk;
        waitForReader(lock);
        if (disabled_) return false;
    }
}

ReadAheadBlock ReadAheadHandoff::nextBlock(bool& failed) {
    std::unique_lock lock(mutex_);
    popHeld();
    for (;;) {
        if (ring_.count() > 0 && ring_.front().number == claimed_) {
            ByteRing::Piece& piece = ring_.front();
            if (piece.kind == ByteRing::Kind::data) {
                held_ = true;
                return {ring_.at(piece.offset), piece.size};
            }
            failed = piece.failed;
            popPiece();
            return {ring_.at(0), 0};
        }
        if (current_ != claimed_) {
            // The reader left the file without its end: it was stopped.
            failed = true;
            return {ring_.at(0), 0};
        }
        reserved_ = claimed_ + filesLeftToTheWalk;
        waitForReader(lock);
    }
}

void ReadAheadHandoff::releaseFile() {
    std::lock_guard lock(mutex_);
    popHeld();
    while (ring_.count() > 0 && ring_.front().number == claimed_)
        popPiece();
    doneWith_ = claimed_;
    if (readerWaiting_) toReader_.notify_one();
}

bool ReadAheadHandoff::takeListing(std::uint64_t number, std::string_view directory,
                                   const DirectoryIdentity& identity,
                                   std::shared_ptr<const DirectoryReading>& reading) {
    std::unique_lock lock(mutex_);
    ++counts_.readingsAsked;
    if (disabled_) return false;
    popHeld();
    listingClaimed_ = number;
    // Every file the walk took is behind it: nothing of them is kept.
    while (ring_.count() > 0 && ring_.front().number <= claimed_)
        popPiece();
    if (readerWaiting_) toReader_.notify_one();
    // The reader hands over no directory with a path this long.
    if (directory.size() > longestPath) return false;
    for (;;) {
        // Readings of directories the walk has read itself.
        while (!listings_.empty() && listings_.front().number < number)
            popListing();
        if (!listings_.empty()) break;
        if (disabled_ || finished_ || readingsDone_ >= number) return false;
        if (readingNow_ == number) {
            // The reader is reading it: reading it here as well would cost
            // the time and, for a huge directory, the memory twice.
            reserved_ = std::max(reserved_, claimed_ + filesLeftToTheWalk);
            waitForReader(lock);
            continue;
        }
        // The reader is not there yet. Waiting for it would cost as much as
        // reading the directory here (a deep tree of small directories has
        // the two threads take turns at every level), so the walk waits a
        // moment only.
        if (!spinForReader(lock)) return false;
    }
    Listing& listing = listings_.front();
    if (listing.number > number) return false;
    if (listing.directory != directory || listing.reading->identity != identity) {
        // The two walks disagree: the tree changed in between.
        counts_.disagreed = true;
        disable();
        return false;
    }
    reading = std::move(listing.reading);
    popListing();
    ++counts_.readingsTaken;
    return true;
}

void ReadAheadHandoff::stopAndWait() {
    std::unique_lock lock(mutex_);
    popHeld();
    if (!disabled_) counts_.stopped = true;
    disable();
    while (!finished_) {
        walkWaiting_ = true;
        toWalk_.wait(lock);
        walkWaiting_ = false;
    }
}

void ReadAheadHandoff::close() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    toReader_.notify_one();
}

ReadAheadHandoff::Counts ReadAheadHandoff::counts() {
    std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace mirvo
