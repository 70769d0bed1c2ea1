#pragma once
// Reading ahead on a second processor. While the walk shows and scans one
// file, a second thread lists the same tree in the order the walk will and
// reads the next files into a bounded ring, so that reading and scanning
// overlap. The walk stays the authority: it takes a file read ahead only when
// that file is the one the walk itself found at that place (its number among
// the files found and its path both agree). A file the walk passed over is
// dropped; a tree that changed between the two listings ends reading ahead
// for the rest of the walk, which then reads every file itself, as it does on
// a machine with one processor.
//
// The second thread opens and reads files as InputFile does (no link
// followed, regular files only, relative to a directory checked to be the one
// listed), blocks every signal, and writes nothing but its ring. Memory is
// bounded: the ring, a queue of fixed size and the listings of the
// directories the thread is inside.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/report_file.h"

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

}  // namespace mirvo
