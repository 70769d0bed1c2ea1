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
// signal and writes nothing but its queues. Memory is bounded: the ring, a queue of fixed size,
// the directory readings waiting (64 and 512 KiB at most), and the readings
// of the directories the thread is inside.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files/listing.h"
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
    // names, both as the walk is given them.
    ReadAhead(std::string_view dir, std::string_view fileSpec);
    ReadAhead(std::string_view dir, std::string_view fileSpec, When when);
    // Stops the second thread and waits for it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    bool active() const { return started_; }

    // Tests: waits until the second thread has nothing left to do or waits
    // for room in its ring.
    void waitUntilReaderRests();

  private:
    bool started_ = false;
};

// For InputFile. A file read ahead is taken by its number among the files
// found (counting from 1) and its path, as the walk opens it; false when it
// was not read ahead, and the caller opens it itself.
bool takeReadAheadFile(std::uint64_t number, std::string_view path, FileIdentity& identity);

// The next block of the file taken, valid (and changeable in place) until
// the next call or the release; zero size at its end, with `failed` set when
// a read error ended it.
struct ReadAheadBlock {
    char* data;
    std::size_t size;
};
ReadAheadBlock nextReadAheadBlock(bool& failed);

// Done with the file taken: what is left of it is dropped.
void releaseReadAheadFile();

// For the listing layer. A directory read ahead is taken by its number among
// the walk's directory readings (counting from 1), its path, as the walk
// joins it, and the identity of the directory the walk opened there; false
// when the caller reads it itself. A reading of another directory ends
// reading ahead.
bool takeReadAheadListing(std::uint64_t number, std::string_view directory,
                          const DirectoryIdentity& identity,
                          std::shared_ptr<const DirectoryReading>& reading);

// The walk is short of descriptors: reading ahead ends, and this returns
// once the second thread has closed every descriptor it held.
void stopReadingAhead();

}  // namespace mirvo
