#pragma once
// Reading ahead on a second processor. While the walk shows and scans one
// file, a second thread reads the same tree in the order the walk will: the
// directories first, a little ahead, handed to the walk's listings, then the
// files, into a bounded ring, so that reading and scanning overlap. The walk
// stays the authority: it takes a directory or a file read ahead only when it
// is the one the walk itself is at (its number among the walk's directory
// readings or files found, and its path, both agree). What the walk passes
// over is dropped; a disagreement (the tree changed where the walk read for
// itself) ends reading ahead for the rest of the walk, which then reads
// everything itself, as it does on a machine with one processor.
//
// The second thread reaches directories as the walk does, each from its
// parent's descriptor and checked to be the one listed, and opens files as
// InputFile does (no link followed, regular files only, relative to their
// directory), within its share of the descriptor budget; it blocks every
// signal and writes nothing but its queues. Memory is bounded: the ring, a
// queue of fixed size, the directory readings waiting (64 and 512 KiB at
// most), and the readings of the directories the thread is inside.
//
// The walk owns its ReadAhead and hands it to what reads for it: the
// listing (through its WalkScope) and each InputFile. Numbers are those of
// the walk's order (walk_order.h), from 1 in each walk. Instances share
// nothing: a second one reads ahead for a walk of its own, on a thread of its
// own, and hands over only what is asked of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files/listing.h"
#include "platform/files/report_file.h"

namespace mirvo {

// A block of a file taken from the read-ahead.
struct ReadAheadBlock {
    char* data;
    std::size_t size;
};

class ReadAhead {
  public:
    enum class When {
        processorsAllow,  // only when the program may run on two processors or more
        always,           // whatever the machine (tests)
        never,            // (tests)
    };
    // What a ReadAhead made without saying does: processorsAllow unless a
    // test sets otherwise.
    static void setDefaultWhen(When when);

    // Starts reading ahead for a walk from `dir` over the files `fileSpec`
    // names, both as the walk is given them. Made after the walk's
    // WalkScope: the thread opens the walk's root again from the walk's own.
    ReadAhead(std::string_view dir, std::string_view fileSpec);
    ReadAhead(std::string_view dir, std::string_view fileSpec, When when);
    // Stops the second thread and waits for it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // A thread was started. One that was not hands over nothing: every call
    // below answers at once that the walk reads for itself.
    bool active() const { return shared_ != nullptr; }

    // What the walk asked for (the rest of what it asked for it read
    // itself) and took, and whether reading ahead ended early.
    struct Counts {
        bool started = false;
        std::uint64_t filesAsked = 0;
        std::uint64_t filesTaken = 0;
        std::uint64_t readingsAsked = 0;
        std::uint64_t readingsTaken = 0;
        bool disagreed = false;  // a listing or file of the walk was not the reader's
        bool stopped = false;    // stopped for want of descriptors
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    Counts counts() const;
    // Tests: the counts of the ReadAhead that ended last (all zero for one
    // that never started).
    static Counts lastCounts();

    // Tests: waits until the second thread has nothing left to do or waits
    // for room in its ring.
    void waitUntilReaderRests();

    // For InputFile. A file read ahead is taken by its number among the
    // files the walk found and its path, as the walk opens it; false when it
    // was not read ahead, and the caller opens it itself. The file taken
    // before is released first.
    bool takeFile(std::uint64_t number, std::string_view path, FileIdentity& identity);
    // The next block of the file taken, valid (and changeable in place)
    // until the next call or the release; zero size at its end, with
    // `failed` set when a read error ended it.
    // REQUIRES: a takeFile that returned true, not released since.
    ReadAheadBlock nextBlock(bool& failed);
    // Done with the file taken: what is left of it is dropped.
    void releaseFile();

    // For the listing. A directory read ahead is taken by its number among
    // the walk's directory readings, its path, as the walk joins it, and the
    // identity of the directory the walk opened there; false when the caller
    // reads it itself. A reading of another directory ends reading ahead.
    bool takeListing(std::uint64_t number, std::string_view directory,
                     const DirectoryIdentity& identity,
                     std::shared_ptr<const DirectoryReading>& reading);

    // The walk is short of descriptors: reading ahead ends, and this returns
    // once the second thread has closed every descriptor it held. On the
    // walk's thread only.
    void stop();

    struct Shared;

  private:
    std::unique_ptr<Shared> shared_;
};

}  // namespace mirvo
