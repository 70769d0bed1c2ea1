#pragma once
// The hand-off between whatever reads ahead and the walk: directory
// readings and whole files, each handed over by its number in the walk's
// order (walk_order.h) and taken only when that number and its path agree
// with the walk's. The walk stays the authority: what it passes over is
// dropped; a disagreement (the tree changed where the walk read for itself)
// ends the hand-off for the rest of the walk, which then reads everything
// itself. Memory is bounded: the byte ring of the files, and the readings
// waiting (64 and 512 KiB at most).
//
// Two sides, each used by one thread at a time: the reader's (offer,
// startReading, the file calls) and the walk's (take, next, release, stop).
// Each side may block waiting for the other; the walk's waits keep the
// screen alive and let signals act. Instances share nothing: a second one
// is a hand-off of its own.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files/byte_ring.h"
#include "platform/files/directory_chain.h"
#include "platform/files/listing.h"
#include "platform/files/report_file.h"

namespace mirvo {

// A block of a file taken from the hand-off.
struct ReadAheadBlock {
    char* data;
    std::size_t size;
};

class ReadAheadHandoff {
  public:
    // A file or directory whose path is longer than this is left to the
    // walk: copying paths that long would cost more than reading it.
    static constexpr std::size_t longestPath = 4096;

    // Nothing is read yet; the first reading is announced as under way, so
    // that the walk waits for it rather than read its root a second time
    // while the reader starts.
    ReadAheadHandoff();
    ReadAheadHandoff(const ReadAheadHandoff&) = delete;
    ReadAheadHandoff& operator=(const ReadAheadHandoff&) = delete;

    // ---- the reader's side ----

    // The walk stopped it, or the hand-off ended: read no further.
    bool stopped();
    // Starts reading a directory: a walk that reaches it meanwhile waits
    // for it rather than read it a second time.
    void startReading(std::uint64_t number);
    // Hands a directory reading to the walk (none: it could not be read),
    // unless the walk has read that directory itself already or too many
    // wait; either way the walk learns that the reader is past it.
    void offerListing(std::uint64_t number, const std::string& directory,
                      const std::shared_ptr<const DirectoryReading>& reading);
    // Whether the walk has room for more readings.
    bool listingRoom();
    // Waits until the walk took some readings, or the hand-off stopped;
    // false when it stopped.
    bool waitForListingRoom();

    // A file, `number` in the walk's order: false when the walk has passed
    // it or left it to itself; else the reader reads it, and ends with
    // endFile whatever happens.
    bool beginFile(std::uint64_t number);
    // Room for a piece of `size` bytes of the file begun, waiting for the
    // walk to free some; false when the file is no longer wanted. The
    // reader writes the piece's bytes at ring(place), then pushes it.
    bool reserve(std::uint64_t number, std::size_t size, ByteRing::Place& place);
    char* ring(const ByteRing::Place& place) { return ring_.at(place.offset); }
    void push(const ByteRing::Place& place, std::uint64_t number, std::size_t size,
              ByteRing::Kind kind, bool failed = false, FileIdentity identity = {});
    void endFile();

    // The reader is done: it holds nothing any more.
    void finish();

    // ---- the walk's side ----

    // A file, by its number in the walk's order and its path as the walk
    // opens it; false when the walk reads it itself.
    bool takeFile(std::uint64_t number, std::string_view path, FileIdentity& identity);
    // The next block of the file taken, valid (and changeable in place)
    // until the next call or the release; zero size at its end, with
    // `failed` set when a read error ended it.
    // REQUIRES: a takeFile that returned true, not released since.
    ReadAheadBlock nextBlock(bool& failed);
    // Done with the file taken: what is left of it is dropped.
    void releaseFile();
    // A directory reading, by its number in the walk's order, its path as
    // the walk joins it and the identity of the directory the walk opened
    // there; false when the walk reads it itself.
    bool takeListing(std::uint64_t number, std::string_view directory,
                     const DirectoryIdentity& identity,
                     std::shared_ptr<const DirectoryReading>& reading);
    // Ends the hand-off and returns once the reader has finished.
    void stopAndWait();
    // Ends it without waiting: the reader finishes at its next step.
    void close();

    struct Counts {
        std::uint64_t filesAsked = 0;
        std::uint64_t filesTaken = 0;
        std::uint64_t readingsAsked = 0;
        std::uint64_t readingsTaken = 0;
        bool disagreed = false;  // a listing or file of the walk was not the reader's
        bool stopped = false;    // stopped by stopAndWait
    };
    Counts counts();

    // Tests: whether the reader has nothing left to do or waits for room.
    bool readerRests();

  private:
    struct Listing {
        std::uint64_t number;
        std::string directory;
        std::shared_ptr<const DirectoryReading> reading;
        std::size_t bytes;
    };

    // All with the mutex held.
    bool abandoned(std::uint64_t number) const;
    bool listingsFull() const;
    void popPiece();
    void popHeld();
    void popListing();
    void changed();
    void disable();
    bool spinForReader(std::unique_lock<std::mutex>& lock);
    void waitForReader(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable toReader_;
    std::condition_variable toWalk_;
    bool readerWaiting_ = false;
    std::size_t waitingFor_ = 0;       // what the reader waits for room for
    bool waitingForListings_ = false;  // or: it waits for the walk to take readings
    std::uint64_t waitingNumber_ = 0;
    bool walkWaiting_ = false;
    // Counts every change the walk may be waiting for, so that it can spin
    // on it a moment before it sleeps.
    std::atomic<std::uint64_t> events_{0};

    ByteRing ring_;
    bool held_ = false;  // the walk holds the front piece's data

    // Directory readings, oldest first.
    std::deque<Listing> listings_;
    std::size_t listingBytes_ = 0;
    std::uint64_t listingClaimed_ = 0;  // the reading the walk has reached
    std::uint64_t readingsDone_ = 0;    // the reading the reader has reached
    std::uint64_t readingNow_ = 1;      // the reading the reader is making, if any

    // The walk's side.
    std::uint64_t claimed_ = 0;   // the number the walk has reached
    std::uint64_t doneWith_ = 0;  // the file it is done with
    // The files after `claimed_` up to this one the walk reads itself: each
    // time it has to wait for the reader it takes the next few, so that the
    // work settles between the two processors.
    std::uint64_t reserved_ = 0;
    bool disabled_ = false;  // the listings disagreed, or the walk stopped it
    bool stop_ = false;
    Counts counts_;

    // The reader's side.
    std::uint64_t current_ = 0;  // the file being read, if any
    bool finished_ = false;
};

}  // namespace mirvo
