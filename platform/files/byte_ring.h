#pragma once
// The bytes of the files read ahead, in one fixed ring, and the queue of
// pieces laid in it, oldest first: a file's path, blocks of its contents,
// its end. Pieces start at multiples of 64, each followed by 64 bytes that
// no other piece uses: the searches read a little past the end of a block,
// and must not read what is being written meanwhile.
//
// Single-threaded: it has no lock, and whoever shares one serializes every
// call (the read-ahead's hand-off holds its mutex). Only the bytes of a
// piece are touched outside that lock: between fits and push by the one
// thread that placed it, and between front and pop by the one that takes
// it; no other piece overlaps them. Each instance is a ring of its own.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/files/report_file.h"

namespace mirvo {

class ByteRing {
  public:
    static constexpr std::size_t capacity = 256 * 1024;
    static constexpr std::size_t maxPieces = 1024;

    enum class Kind : std::uint8_t {
        start,  // the file's path; the file is open and regular
        data,   // a block of its contents
        end,    // its end (failed: a read error)
    };
    struct Piece {
        std::uint64_t number = 0;  // the file's, in the walk's order
        std::size_t offset = 0;
        std::size_t size = 0;
        std::size_t span = 0;  // ring bytes it holds, with any left unused before it
        Kind kind = Kind::start;
        bool failed = false;
        FileIdentity identity = {};  // start: the file opened
    };
    // Where a piece goes: at `offset`, leaving `waste` bytes unused before
    // it at the ring's end.
    struct Place {
        std::size_t offset = 0;
        std::size_t waste = 0;
    };

    // Whether a piece of `size` bytes (0: an end) fits now, at the write
    // position or else at the ring's front; `place` gets where.
    bool fits(std::size_t size, Place& place) const;
    // Queues a piece of `size` bytes written at `place`, which fits gave for
    // at least that size.
    // REQUIRES: no push since that fits (pops may have come between).
    void push(const Place& place, std::uint64_t number, std::size_t size, Kind kind,
              bool failed = false, FileIdentity identity = {});

    std::size_t count() const { return count_; }
    // REQUIRES: count() > 0.
    Piece& front() { return pieces_[head_]; }
    void pop();

    char* at(std::size_t offset) { return bytes_ + offset; }

  private:
    alignas(64) char bytes_[capacity];
    std::array<Piece, maxPieces> pieces_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t used_ = 0;  // bytes the queued pieces hold
    std::size_t writeAt_ = 0;
};

}  // namespace mirvo
