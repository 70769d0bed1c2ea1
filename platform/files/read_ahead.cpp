#include "platform/files/read_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/files/descriptor_budget.h"
#include "platform/files/descriptor_lister.h"
#include "platform/files/directory_reading.h"
#include "platform/files/input_file.h"
#include "platform/files/keep_alive.h"
#include "search/walk_order.h"

namespace mirvo {
namespace {

// The ring holds the paths and contents of the files read ahead. Pieces
// start at multiples of 64, each followed by 64 bytes that no other piece
// uses: the searches read a little past the end of a block, and must not
// read what the reader is writing meanwhile.
constexpr std::size_t ringSize = 256 * 1024;
constexpr std::size_t slack = 64;
constexpr std::size_t maxPieces = 1024;
// Files the walk reads itself each time it would otherwise wait for the
// reader: waiting means the reader has the larger share of the work.
constexpr std::uint64_t filesLeftToTheWalk = 8;
// A file or directory whose path is longer than this is left to the walk:
// copying paths that long would cost more than reading it.
constexpr std::size_t longestPath = 4096;
// Directory readings handed to the walk wait in a queue this long at most,
// holding at most this many bytes; beyond, the walk reads for itself.
constexpr std::size_t maxListings = 64;
constexpr std::size_t maxListingBytes = 512 * 1024;
// The reader reads directories ahead of the files it reads: at most this
// many directories whose files wait to be read.
constexpr std::size_t maxPendingDirectories = 4;

constexpr std::size_t roundUp(std::size_t n) {
    return (n + 63) & ~std::size_t{63};
}

// Ring bytes a piece of `size` bytes takes, with the guard after it.
constexpr std::size_t footprint(std::size_t size) {
    return roundUp(size) + slack;
}

enum class Kind : std::uint8_t {
    start,  // the file's path; the file is open and regular
    data,   // a block of its contents
    end,    // its end (failed: a read error)
};

struct Piece {
    std::uint64_t number;
    std::size_t offset;
    std::size_t size;
    std::size_t span;  // ring bytes it holds, with any left unused before it
    Kind kind;
    bool failed;
    FileIdentity identity;
};

// A directory the reader has read, for the walk to take instead of reading
// it again.
struct Listing {
    std::uint64_t number;
    std::string directory;
    std::shared_ptr<const DirectoryReading> reading;
    std::size_t bytes;
};

}  // namespace

struct ReadAhead::Shared {
    alignas(64) char ring[ringSize];
    std::string dir;
    std::string fileSpec;
    // The walk's root, the reader's own descriptor of it, and the reader's
    // share of the descriptor budget.
    UniqueFd root;
    DirectoryIdentity rootIdentity;
    std::size_t share = 0;

    std::mutex mutex;
    std::condition_variable toReader;
    std::condition_variable toWalk;
    bool readerWaiting = false;
    std::size_t waitingFor = 0;       // what the reader waits for room for
    bool waitingForListings = false;  // or: it waits for the walk to take readings
    std::uint64_t waitingNumber = 0;
    bool walkWaiting = false;
    // Counts every change the walk may be waiting for, so that it can spin
    // on it a moment before it sleeps.
    std::atomic<std::uint64_t> events{0};

    // The queue of pieces, oldest first.
    std::array<Piece, maxPieces> pieces{};
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t used = 0;  // ring bytes the queued pieces hold
    std::size_t writeAt = 0;
    bool held = false;  // the walk holds the head piece's data

    // Directory readings, oldest first.
    std::deque<Listing> listings;
    std::size_t listingBytes = 0;
    std::uint64_t listingClaimed = 0;  // the reading the walk has reached
    std::uint64_t readingsDone = 0;    // the reading the reader has reached
    std::uint64_t readingNow = 0;      // the reading the reader is making, if any

    // The walk's side.
    std::uint64_t claimed = 0;   // the number the walk has reached
    std::uint64_t doneWith = 0;  // the file it is done with
    // The files after `claimed` up to this one the walk reads itself: each
    // time it has to wait for the reader it takes the next few, so that the
    // work settles between the two processors.
    std::uint64_t reserved = 0;
    bool disabled = false;  // the listings disagreed, or the walk stopped it
    bool stop = false;
    // What the walk asked for and took, and why reading ahead ended, if it did.
    std::uint64_t filesAsked = 0;
    std::uint64_t filesTaken = 0;
    std::uint64_t readingsAsked = 0;
    std::uint64_t readingsTaken = 0;
    bool disagreed = false;
    bool stoppedShort = false;

    // The reader's side.
    std::uint64_t current = 0;  // the file being read, if any
    bool finished = false;

    pthread_t thread{};
};

namespace {

using Shared = ReadAhead::Shared;

ReadAhead::When defaultWhen = ReadAhead::When::processorsAllow;
ReadAhead::Counts lastEnded;

// ---- the queue (mutex held) ------------------------------------------------

Piece& headPiece(Shared& s) {
    return s.pieces[s.head];
}

void popPiece(Shared& s) {
    s.used -= headPiece(s).span;
    s.head = (s.head + 1) % maxPieces;
    --s.count;
    if (s.count == 0) s.writeAt = 0;  // all free again: start at the front
    if (s.readerWaiting) s.toReader.notify_one();
}

void popHeld(Shared& s) {
    if (s.held) {
        s.held = false;
        popPiece(s);
    }
}

void changed(Shared& s) {
    s.events.fetch_add(1, std::memory_order_release);
    if (s.walkWaiting) s.toWalk.notify_one();
}

void popListing(Shared& s) {
    s.listingBytes -= s.listings.front().bytes;
    s.listings.pop_front();
    if (s.readerWaiting) s.toReader.notify_one();
}

void disable(Shared& s) {
    s.disabled = true;
    while (s.count > 0)
        popPiece(s);
    while (!s.listings.empty())
        popListing(s);
    if (s.readerWaiting) s.toReader.notify_one();
}

// ---- the reader ------------------------------------------------------------

bool abandoned(const Shared& s, std::uint64_t number) {
    return s.stop || s.disabled || number <= s.doneWith || number < s.claimed;
}

// Whether `want` bytes fit in one piece at the ring's write position, or
// else at its front (`waste`: the bytes left unused at its end).
bool fits(const Shared& s, std::size_t want, std::size_t& waste) {
    const std::size_t room = want == 0 ? 0 : footprint(want);
    waste = s.writeAt + room > ringSize ? ringSize - s.writeAt : 0;
    return s.used + waste + room <= ringSize && s.count < maxPieces;
}

// Room for `want` bytes in one piece of the ring, waiting for the walk to
// free some; false when the file is no longer wanted.
bool reserve(Shared& s, std::uint64_t number, std::size_t want, std::size_t& offset,
             std::size_t& waste) {
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (abandoned(s, number)) return false;
        if (fits(s, want, waste)) {
            offset = waste != 0 ? 0 : s.writeAt;
            return true;
        }
        s.readerWaiting = true;
        s.waitingFor = want;
        s.waitingNumber = number;
        s.toReader.wait(lock);
        s.readerWaiting = false;
    }
}

void commit(Shared& s, const Piece& piece) {
    std::lock_guard lock(s.mutex);
    s.pieces[(s.head + s.count) % maxPieces] = piece;
    ++s.count;
    s.used += piece.span;
    if (piece.span != 0) s.writeAt = (piece.offset + footprint(piece.size)) % ringSize;
    changed(s);
}

// Reads one file into the ring, unless the walk has reached it already.
void readFile(Shared& s, std::uint64_t number, int dirFd, const std::string& name,
              const std::string& path) {
    {
        std::lock_guard lock(s.mutex);
        // Passed by the walk, or left to it.
        if (abandoned(s, number) || number <= s.claimed || number <= s.reserved) return;
        s.current = number;
        changed(s);
    }
    ScanFile file = path.size() <= longestPath ? openForScanning(dirFd, name.c_str()) : ScanFile{};
    std::size_t offset = 0;
    std::size_t waste = 0;
    if (file.fd.valid() && reserve(s, number, path.size(), offset, waste)) {
        std::memcpy(s.ring + offset, path.data(), path.size());
        commit(s, {number, offset, path.size(), waste + footprint(path.size()), Kind::start, false,
                   file.identity});
        // The first read asks for no more than the size at opening and one
        // byte, so that a file read whole is known to have ended.
        std::uint64_t bytesRead = 0;
        std::size_t want = file.size < inputBlockSize
                               ? roundUp(static_cast<std::size_t>(file.size) + 1)
                               : inputBlockSize;
        for (;;) {
            if (!reserve(s, number, want, offset, waste)) break;
            const ssize_t n = ::read(file.fd.get(), s.ring + offset, want);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                const auto size = static_cast<std::size_t>(n);
                commit(s, {number, offset, size, waste + footprint(size), Kind::data, false, {}});
                bytesRead += size;
                if (!readReachesEnd(size, want, bytesRead, file.size)) {
                    want = inputBlockSize;
                    continue;
                }
            }
            // The end: the file read whole, a read that returned nothing, or
            // a read error.
            if (reserve(s, number, 0, offset, waste)) {
                commit(s, {number, 0, 0, 0, Kind::end, n < 0, {}});
            }
            break;
        }
    }
    file.fd.reset();
    std::lock_guard lock(s.mutex);
    s.current = 0;
    changed(s);
}

bool stopped(Shared& s) {
    std::lock_guard lock(s.mutex);
    return s.stop || s.disabled;
}

// Hands a directory reading to the walk (none: the reader could not read
// it), unless the walk has read that directory itself already or too many
// wait; either way the walk learns that the reader is past it.
void offerListing(Shared& s, std::uint64_t number, const std::string& directory,
                  const std::shared_ptr<const DirectoryReading>& reading) {
    std::lock_guard lock(s.mutex);
    if (reading != nullptr && directory.size() <= longestPath && !s.stop && !s.disabled &&
        number >= s.listingClaimed && s.listings.size() < maxListings) {
        const std::size_t bytes = directory.size() + reading->names.size() +
                                  reading->entries.size() * sizeof(DirectoryReading::Entry);
        // One reading larger than the limit is handed over alone: the
        // reader keeps it for its files anyway, and the walk need not read
        // a huge directory a second time.
        if (s.listingBytes + bytes <= maxListingBytes || s.listings.empty()) {
            s.listingBytes += bytes;
            s.listings.push_back({number, directory, reading, bytes});
        }
    }
    s.readingsDone = number;
    s.readingNow = 0;
    changed(s);
}

// The reader starts reading a directory: a walk that reaches it meanwhile
// waits for it rather than read it a second time.
void startReading(Shared& s, std::uint64_t number) {
    std::lock_guard lock(s.mutex);
    s.readingNow = number;
}

bool listingsFull(const Shared& s) {
    return s.listings.size() >= maxListings || s.listingBytes >= maxListingBytes;
}

// Whether the walk has room for more readings: the reader reads no further
// ahead than that.
bool listingRoom(Shared& s) {
    std::lock_guard lock(s.mutex);
    return !listingsFull(s);
}

// The files of one directory, as the reader found them, waiting to be read.
// They are the reading's entries that the pattern matches, numbered on from
// `number`: kept as the reading, not as a list, which for a huge directory
// would cost as much again.
// The files of one directory, as the reader found them, waiting to be read.
// They are the reading's entries that the files pass gives, numbered on
// from `number`: kept as the reading, not as a list, which for a huge
// directory would cost as much again.
struct PendingFiles {
    UniqueFd dir;        // open, to open the files relative to it
    std::string prefix;  // their paths up to their names
    std::shared_ptr<const DirectoryReading> reading;
    std::string namePattern;
    std::size_t count = 0;     // how many
    std::size_t next = 0;      // the entry to look at next
    std::uint64_t number = 0;  // the number of the next one
};

// The reader lists as the walk does, and tells the walk of each reading:
// that it starts it (a walk that reaches it meanwhile waits rather than
// read it a second time), and then what it read, to be handed over.
class ReaderLister : public DescriptorLister {
  public:
    ReaderLister(Shared& s, std::size_t heldAncestors)
        : DescriptorLister(Opener::reader, heldAncestors), s_(s) {}

    bool list(bool filesPass, const Pattern& pattern, std::uint64_t reading) override {
        if (reading == 0) return DescriptorLister::list(filesPass, pattern, reading);
        startReading(s_, reading);
        const bool read = DescriptorLister::list(filesPass, pattern, reading);
        offerListing(s_, reading, std::string(splitPattern(pattern.joined).first),
                     read ? this->reading() : nullptr);
        lastOffered_ = reading;
        return read;
    }
    // The number of the reading offered last.
    std::uint64_t lastOffered() const { return lastOffered_; }

  private:
    Shared& s_;
    std::uint64_t lastOffered_ = 0;
};

// Lists ahead up to the next directory's end (both its passes, or both
// passes of a directory that could not be entered); `out` gets the files
// its files pass found. False when the walk is over.
bool listNextDirectory(Shared& s, WalkOrder& order, ReaderLister& lister, PendingFiles& out) {
    WalkStep step;
    while (order.next(step)) {
        switch (step.kind) {
            case WalkStep::Kind::listed:
                // A directory that could not be entered was never listed:
                // the walk learns that the reader is past its readings.
                if (step.number != 0 && step.number != lister.lastOffered())
                    offerListing(s, step.number, {}, nullptr);
                if (!step.filesPass) return true;
                if (!step.read) break;
                out.dir = lister.takeFilesDirectory();
                out.reading = lister.reading();
                out.namePattern.assign(splitPattern(s.fileSpec).second);
                out.prefix.assign(order.path());
                if (!order.specDirectory().empty()) {
                    out.prefix += '/';
                    out.prefix += order.specDirectory();
                }
                out.prefix += '/';
                out.number = order.filesFound() + 1;
                break;
            case WalkStep::Kind::fileFound:
                ++out.count;
                break;
            case WalkStep::Kind::entered:
            case WalkStep::Kind::left:
                break;
        }
    }
    return false;
}

// The reader: directories first, as far ahead as the walk has room for, then
// the files of the oldest directory read.
void readAhead(Shared& s) {
    ReaderLister lister(s, s.share / 2);
    lister.start(s.dir, std::move(s.root), s.rootIdentity);
    WalkOrder order(lister, s.dir, s.fileSpec);
    // Each directory waiting holds a descriptor: a share of the budget.
    const std::size_t maxPending =
        std::min(maxPendingDirectories, std::max<std::size_t>(1, s.share / 2));
    std::deque<PendingFiles> pending;
    bool walking = true;
    std::string name;
    std::string path;
    while (!stopped(s)) {
        if (walking && pending.size() < maxPending && listingRoom(s)) {
            PendingFiles files;
            walking = listNextDirectory(s, order, lister, files);
            if (files.dir.valid() && files.count != 0) pending.push_back(std::move(files));
            continue;
        }
        if (pending.empty()) {
            if (!walking) break;
            // Nothing to read and no room to list: wait for the walk.
            std::unique_lock lock(s.mutex);
            if (s.stop || s.disabled) break;
            if (listingsFull(s)) {
                s.readerWaiting = true;
                s.waitingForListings = true;
                s.toReader.wait(lock);
                s.readerWaiting = false;
                s.waitingForListings = false;
            }
            continue;
        }
        PendingFiles& front = pending.front();
        const DirectoryReading& reading = *front.reading;
        if (front.next == reading.entries.size()) {
            pending.pop_front();
            continue;
        }
        const DirectoryReading::Entry& entry = reading.entries[front.next++];
        if (!filesPassGives(reading, entry, front.namePattern)) continue;
        name.assign(reading.name(entry));
        path.assign(front.prefix);
        path += name;
        readFile(s, front.number++, front.dir.get(), name, path);
    }
}

void* readerMain(void* argument) {
    Shared& s = *static_cast<Shared*>(argument);
    try {
        readAhead(s);
    } catch (const std::bad_alloc&) {
        // Memory ran out here: the reader stops as at the end of its walk,
        // and the walk's thread ends the process at its next safe point.
    }
    std::lock_guard lock(s.mutex);
    s.finished = true;
    changed(s);
    return nullptr;
}

bool twoProcessorsOrMore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
    return CPU_COUNT(&set) >= 2;
}

// ---- the walk's side ---------------------------------------------------------

// Waits for the reader to change something: a short spin first, since it
// works on another processor and usually answers within microseconds, then
// sleeps, keeping the screen alive and letting signals act.
// Spins a moment for the reader to change something; false when it did not.
bool spinForReader(Shared& s, std::unique_lock<std::mutex>& lock) {
    const std::uint64_t seen = s.events.load(std::memory_order_relaxed);
    lock.unlock();
    for (int spin = 0; spin < 1000 && s.events.load(std::memory_order_acquire) == seen; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
    return s.events.load(std::memory_order_relaxed) != seen;
}

void waitForReader(Shared& s, std::unique_lock<std::mutex>& lock) {
    if (spinForReader(s, lock)) return;
    s.walkWaiting = true;
    const bool woken =
        s.toWalk.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::no_timeout;
    s.walkWaiting = false;
    if (!woken || interruptPending()) {
        lock.unlock();
        keepAlive();
        lock.lock();
    }
}

}  // namespace

void ReadAhead::setDefaultWhen(When when) {
    defaultWhen = when;
}

ReadAhead::ReadAhead(std::string_view dir, std::string_view fileSpec)
    : ReadAhead(dir, fileSpec, defaultWhen) {}

ReadAhead::ReadAhead(std::string_view dir, std::string_view fileSpec, When when) {
    if (when == When::never) return;
    if (when == When::processorsAllow && !twoProcessorsOrMore()) return;
    // Under a descriptor limit this low the walk needs every one there is.
    const std::size_t share = heldDirectoryShare();
    if (share == 0) return;
    auto s = std::make_unique<Shared>();
    s->share = share;
    s->root = openWalkRootCopy(dir, s->rootIdentity);
    s->dir.assign(dir);
    s->fileSpec.assign(fileSpec);
    // Its first reading is of the walk's first directory: the walk waits
    // for it rather than read that directory as well while the thread starts.
    s->readingNow = 1;

    // The reader takes no signal: they all reach the walk's thread.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, 256 * 1024);
    const int created = ::pthread_create(&s->thread, &attributes, readerMain, s.get());
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) return;
    shared_ = std::move(s);
}

ReadAhead::~ReadAhead() {
    if (shared_ == nullptr) {
        lastEnded = {};
        return;
    }
    Shared* s = shared_.get();
    {
        std::lock_guard lock(s->mutex);
        s->stop = true;
        s->toReader.notify_one();
    }
    ::pthread_join(s->thread, nullptr);
    while (!s->listings.empty())
        popListing(*s);
    lastEnded = counts();
}

ReadAhead::Counts ReadAhead::counts() const {
    if (shared_ == nullptr) return {};
    Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    return {true,        s.filesAsked,  s.filesTaken, s.readingsAsked, s.readingsTaken,
            s.disagreed, s.stoppedShort};
}

ReadAhead::Counts ReadAhead::lastCounts() {
    return lastEnded;
}

void ReadAhead::waitUntilReaderRests() {
    if (shared_ == nullptr) return;
    Shared& s = *shared_;
    for (;;) {
        {
            std::lock_guard lock(s.mutex);
            std::size_t waste;
            const bool blocked = s.waitingForListings ? listingsFull(s)
                                                      : !fits(s, s.waitingFor, waste) &&
                                                            !abandoned(s, s.waitingNumber);
            if (s.finished || (s.readerWaiting && blocked)) return;
        }
        ::usleep(1000);
    }
}

bool ReadAhead::takeFile(std::uint64_t number, std::string_view path, FileIdentity& identity) {
    if (shared_ == nullptr) return false;
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    ++s.filesAsked;
    if (s.disabled) return false;
    popHeld(s);
    s.claimed = number;
    if (s.readerWaiting) s.toReader.notify_one();
    for (;;) {
        // Files the walk passed over.
        while (s.count > 0 && headPiece(s).number < number)
            popPiece(s);
        if (s.count > 0) {
            const Piece& piece = headPiece(s);
            if (piece.number > number) return false;  // left to the walk
            if (path != std::string_view(s.ring + piece.offset, piece.size)) {
                // The two listings disagree: the tree changed in between.
                s.disagreed = true;
                disable(s);
                return false;
            }
            identity = piece.identity;
            popPiece(s);
            ++s.filesTaken;
            return true;
        }
        if (s.current != number) return false;
        s.reserved = number + filesLeftToTheWalk;
        waitForReader(s, lock);
        if (s.disabled) return false;
    }
}

ReadAheadBlock ReadAhead::nextBlock(bool& failed) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    popHeld(s);
    for (;;) {
        if (s.count > 0 && headPiece(s).number == s.claimed) {
            Piece& piece = headPiece(s);
            if (piece.kind == Kind::data) {
                s.held = true;
                return {s.ring + piece.offset, piece.size};
            }
            failed = piece.failed;
            popPiece(s);
            return {s.ring, 0};
        }
        if (s.current != s.claimed) {
            // The reader left the file without its end: it was stopped.
            failed = true;
            return {s.ring, 0};
        }
        s.reserved = s.claimed + filesLeftToTheWalk;
        waitForReader(s, lock);
    }
}

void ReadAhead::releaseFile() {
    if (shared_ == nullptr) return;
    Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    popHeld(s);
    while (s.count > 0 && headPiece(s).number == s.claimed)
        popPiece(s);
    s.doneWith = s.claimed;
    if (s.readerWaiting) s.toReader.notify_one();
}

bool ReadAhead::takeListing(std::uint64_t number, std::string_view directory,
                            const DirectoryIdentity& identity,
                            std::shared_ptr<const DirectoryReading>& reading) {
    if (shared_ == nullptr) return false;
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    ++s.readingsAsked;
    if (s.disabled) return false;
    popHeld(s);
    s.listingClaimed = number;
    // Every file the walk took is behind it: the reader keeps nothing of them.
    while (s.count > 0 && headPiece(s).number <= s.claimed)
        popPiece(s);
    if (s.readerWaiting) s.toReader.notify_one();
    // The reader hands over no directory with a path this long.
    if (directory.size() > longestPath) return false;
    for (;;) {
        // Readings of directories the walk has read itself.
        while (!s.listings.empty() && s.listings.front().number < number)
            popListing(s);
        if (!s.listings.empty()) break;
        if (s.disabled || s.finished || s.readingsDone >= number) return false;
        if (s.readingNow == number) {
            // The reader is reading it: reading it here as well would cost
            // the time and, for a huge directory, the memory twice.
            s.reserved = std::max(s.reserved, s.claimed + filesLeftToTheWalk);
            waitForReader(s, lock);
            continue;
        }
        // The reader is not there yet. Waiting for it would cost as much as
        // reading the directory here (a deep tree of small directories has
        // the two threads take turns at every level), so the walk waits a
        // moment only.
        if (!spinForReader(s, lock)) return false;
    }
    Listing& listing = s.listings.front();
    if (listing.number > number) return false;
    if (listing.directory != directory || listing.reading->identity != identity) {
        // The two walks disagree: the tree changed in between.
        s.disagreed = true;
        disable(s);
        return false;
    }
    reading = std::move(listing.reading);
    popListing(s);
    ++s.readingsTaken;
    return true;
}

void ReadAhead::stop() {
    if (shared_ == nullptr) return;
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    popHeld(s);
    if (!s.disabled) s.stoppedShort = true;
    disable(s);
    while (!s.finished) {
        s.walkWaiting = true;
        s.toWalk.wait(lock);
        s.walkWaiting = false;
    }
}

}  // namespace mirvo
