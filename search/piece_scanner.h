#pragma once
// The line reader and matcher of the scanner, over text that is already in
// text mode (carriage returns dropped, nothing after the first Ctrl-Z).
//
// Lines are read as a DOS program read them: in pieces of at most 255
// characters, each ending after a line feed or when 255 characters are
// taken; every piece counts as one line and takes the next line number. A
// piece matches when the needle occurs in it, up to its first NUL, with ASCII
// case ignored. For each matching piece the sink gets the line number and the
// piece's text up to its first NUL, from its first character that is not a
// blank.
//
// Text comes in blocks of any size; a piece may span blocks. Most of the work
// is done over whole blocks: the needle is looked for across the block and
// lines are counted many at a time, so the cost per line is small.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/folded_search.h"
#include "search/simd_level.h"

namespace mirvo {

inline constexpr std::size_t pieceLimit = 255;

// The text from its first character that is neither a space nor a tab.
std::string_view skipBlanks(std::string_view text);

class MatchSink {
  public:
    virtual void onMatch(std::int64_t lineNumber, std::string_view text) = 0;

  protected:
    ~MatchSink() = default;
};

class PieceScanner {
  public:
    // REQUIRES: needle is not empty and already upper-cased.
    explicit PieceScanner(std::string_view needle, SimdLevel level = bestSimdLevel());

    // A new file: line number 0, nothing carried.
    void start();
    void feed(const char* data, std::size_t size, MatchSink& sink);
    // The end of the file: an unfinished last piece is a line of its own.
    void finish(MatchSink& sink);

    // The number of the last piece read (= pieces read in this file).
    std::int64_t lineNumber() const { return lineNumber_; }

  private:
    void piece(const char* data, std::size_t size, MatchSink& sink);
    // Pieces of one line from a piece boundary on; a line without its line
    // feed leaves its last, unfinished piece in the carry.
    void slowLine(const char* data, std::size_t size, bool complete, MatchSink& sink);
    void countWholeLines(const char* begin, const char* end);

    FoldedSearch search_;
    SimdLevel level_;
    std::int64_t lineNumber_ = 0;
    char carry_[pieceLimit + 1];
    std::size_t carried_ = 0;
    // Inside a line longer than a piece, at a piece boundary.
    bool midLine_ = false;
};

}  // namespace mirvo
