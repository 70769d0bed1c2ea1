#pragma once
// Reading ahead on a second processor: the thread and its policy. While the
// walk shows and scans one file, a second thread walks the same tree in the
// walk's order (walk_order.h, over a DescriptorLister): the directories
// first, a little ahead, then the files of the oldest directory read, and
// hands both over through a ReadAheadHandoff (read_ahead_handoff.h), where
// the walk takes them by their numbers, so that reading and scanning
// overlap. It reads ahead only on a machine where the program may use two
// processors or more (tests may force it either way), and not under a
// descriptor limit too low to share.
//
// The thread reaches directories as the walk does, each from its parent's
// descriptor and checked to be the one listed, and opens files as InputFile
// does (no link followed, regular files only, relative to their
// directory), within its share of the descriptor budget; it blocks every
// signal and writes nothing but the hand-off. Memory is bounded: the
// hand-off's, at most four directories whose files wait to be read, and the
// readings of the directories the thread is inside.
//
// The walk owns its ReadAhead and hands it to what reads for it: the
// listing (through its WalkScope) and each InputFile. Numbers are those of
// the walk's order, from 1 in each walk. Instances share nothing: a second
// one reads ahead for a walk of its own, on a thread of its own, and hands
// over only what is asked of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files/listing.h"
#include "platform/files/read_ahead_handoff.h"
#include "platform/files/report_file.h"

namespace mirvo {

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
    bool active() const { return reader_ != nullptr; }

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

    // The walk's side of the hand-off (read_ahead_handoff.h), for InputFile
    // (files, by their numbers among the files the walk found) and the
    // listing (directory readings).
    bool takeFile(std::uint64_t number, std::string_view path, FileIdentity& identity);
    // REQUIRES: a takeFile that returned true, not released since.
    ReadAheadBlock nextBlock(bool& failed);
    void releaseFile();
    bool takeListing(std::uint64_t number, std::string_view directory,
                     const DirectoryIdentity& identity,
                     std::shared_ptr<const DirectoryReading>& reading);

    // The walk is short of descriptors: reading ahead ends, and this returns
    // once the second thread has closed every descriptor it held. On the
    // walk's thread only.
    void stop();

    struct Reader;

  private:
    std::unique_ptr<Reader> reader_;
};

}  // namespace mirvo
