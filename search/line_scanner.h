#pragma once
// The line reader and matcher of the scanner, over text that is already in
// text mode (carriage returns dropped, nothing after the first Ctrl-Z).
//
// A line is every byte up to and including its line feed, or the last bytes
// of the text when it ends without one; its length has no limit, and a NUL is
// a byte like any other. Lines are numbered from 1. A line matches when the
// needle occurs anywhere in it, ASCII case ignored, whatever block borders
// the occurrence crosses.
//
// Text comes in blocks of any size. Most of the work is done over whole
// blocks: the needle is looked for across the block and line feeds are
// counted many at a time, so the cost per line is small. A matching line is
// handed over whole: from memory when it fits what is kept of a line that
// spans blocks (keptLineLimit), else by its place in the text, for the caller
// to read again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "search/folded_search.h"
#include "search/simd_level.h"

namespace mirvo {

// The longest line that is kept in memory while it spans blocks.
inline constexpr std::size_t keptLineLimit = 64 * 1024;

// The text from its first character that is neither a space nor a tab.
std::string_view skipBlanks(std::string_view text);

class MatchSink {
  public:
    // A matching line held in memory: its text from its first character that
    // is not a blank, with its line feed when it had one.
    virtual void onMatch(std::int64_t lineNumber, std::string_view text) = 0;
    // A matching line too long to keep: it begins `start` bytes into the text
    // (counted after text mode), holds `length` bytes before its line feed,
    // and `lineFeed` says whether it had one.
    virtual void onLongMatch(std::int64_t lineNumber, std::uint64_t start, std::uint64_t length,
                             bool lineFeed) = 0;

  protected:
    ~MatchSink() = default;
};

class LineScanner {
  public:
    // REQUIRES: needle is not empty and already upper-cased; keptLimit > 0.
    // (Tests keep less than the program does, to reach long lines sooner.)
    explicit LineScanner(std::string_view needle, SimdLevel level = bestSimdLevel(),
                         std::size_t keptLimit = keptLineLimit);

    // A new text: line number 0, nothing carried.
    void start();
    void feed(const char* data, std::size_t size, MatchSink& sink);
    // The end of the text: an unfinished last line is a line of its own.
    void finish(MatchSink& sink);

    // The number of the last whole line read (= lines read in this text).
    std::int64_t lineNumber() const { return lineNumber_; }
    // Bytes of text fed since start().
    std::uint64_t offset() const { return offset_; }
    // Whether a line is unfinished at the end of what was fed, and where in
    // the text it begins.
    bool lineOpen() const { return open_; }
    std::uint64_t openLineStart() const { return openStart_; }
    // Whether the unfinished line is known to match and is too long to keep.
    bool longMatchOpen() const { return open_ && openMatched_ && !kept_; }

  private:
    // Lines from `at`, which begins a line, to `end`.
    void scanLines(const char* at, const char* end, MatchSink& sink);
    // The unfinished line goes on with [begin, end), which holds no line feed.
    void extendOpenLine(const char* begin, const char* end);
    void openLine(const char* begin, const char* end, bool matched);
    void extendOverlap(const char* begin, const char* end);
    // Whether the needle begins in the unfinished line and ends in `head`.
    bool matchesAcross(const char* head, std::size_t size);
    void countLines(const char* begin, const char* end);
    // The unfinished line ends with `rest` (and a line feed, when it had one)
    // at `endOffset` in the text.
    void emitOpenLine(const char* rest, std::size_t restSize, bool lineFeed,
                      std::uint64_t endOffset, MatchSink& sink);

    FoldedSearch search_;
    SimdLevel level_;
    // A needle with a line feed before its last byte can never lie in a line.
    bool canMatch_;
    std::int64_t lineNumber_ = 0;
    std::uint64_t offset_ = 0;  // text bytes fed before the current block
    const char* block_ = nullptr;

    // The line left unfinished by the blocks so far.
    bool open_ = false;
    bool openMatched_ = false;
    std::uint64_t openStart_ = 0;
    // Its bytes while they fit, else kept_ is false and only its place is known.
    std::size_t keptLimit_;
    std::unique_ptr<char[]> carry_;
    std::size_t carried_ = 0;
    bool kept_ = false;
    // Its last needle-size - 1 bytes, for an occurrence that crosses a block
    // border, and room to look at them with the next block's first ones.
    std::string overlap_;
    std::string window_;
};

}  // namespace mirvo
