#pragma once
// The scan of one file: every line read is counted, and each line holding
// lookFor (ASCII case ignored) goes to the report whole, with its line number,
// after a header naming the file before the first one.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/input_file.h"
#include "search/line_scanner.h"
#include "search/search_state.h"

namespace mirvo {

// The report's records.
std::string headerRecord(std::string_view lookFor, std::string_view fileSpec);
// The header of a file's records: the first of them completes its record.
void writeFileHeader(ReportFile& report, std::string_view path);
void writeUnableToOpen(ReportFile& report, std::string_view path);
// After the records of a file whose reading failed part way: the rest of it
// was not searched.
void writeUnableToRead(ReportFile& report, std::string_view path);

// Drops every carriage return from the block; returns its new size.
std::size_t dropCarriageReturns(char* data, std::size_t size);

// Text mode over one block as read from a file, in place: the first Ctrl-Z
// ends the file (nothing from it on is kept) and carriage returns vanish.
struct TextModeBlock {
    std::size_t size;  // what is left of the block
    bool ended;        // a Ctrl-Z came: read no further
};
TextModeBlock toTextMode(char* data, std::size_t size);

// One file scanned away from the report, by one of the walk's workers: its
// lines counted and its matching lines kept, for the walk to write in its
// turn.
struct FileScan {
    enum class Outcome {
        scanned,       // read to its end (or to a read error)
        unableToOpen,  // gets the unable-to-open record
        isReport,      // the report itself: shown, never counted
        leftToWalk,    // the walk scans it itself (more found than kept, a line too
                       // long to keep, no descriptor left)
    };
    // What the walk looks at for every file comes first, with the records'
    // length: a file that found nothing is told by one cache line.
    Outcome outcome = Outcome::leftToWalk;
    bool readFailed = false;  // scanned up to a read that failed: it gets its record
    std::int64_t lines = 0;
    // The matching lines' records as the report holds them
    // (appendMatchRecord), back to back, and where each one ends: empty
    // both, or neither.
    std::string records;
    std::vector<std::uint32_t> recordEnds;
};

// What opening a file made of it, the same whichever thread opened it: the
// report, a file that could not be opened, or (scanned) a file to read.
FileScan::Outcome openingOutcome(const InputFile& file);

// A matching line too long to keep, and where to read it again: the block it
// began in starts `blockAt` raw bytes into the file, and the line `skip`
// bytes into that block's text; it holds `length` bytes of text before its
// line feed, and `lineFeed` says whether it had one.
struct LongLine {
    std::uint64_t blockAt;
    std::uint64_t skip;
    std::uint64_t length;
    bool lineFeed;
};

// Where readThrough's matching lines go, and whether it reads on.
class ScanSink {
  public:
    // A matching line held in memory (MatchSink::onMatch).
    virtual void onMatch(std::int64_t lineNumber, std::string_view text) = 0;
    // A matching line too long to keep, to be read again from the file.
    virtual void onLongMatch(std::int64_t lineNumber, const LongLine& line) = 0;
    // Asked after each block's lines and after the last line: false gives
    // the file up where it is.
    virtual bool readsOn() const { return true; }
    // Between two blocks of a file read on.
    virtual void betweenBlocks() {}
    // Whether a matching line too long to keep is taken (onLongMatch) or
    // gives the file up as soon as it is known to be one.
    virtual bool takesLongLines() const { return true; }

  protected:
    ~ScanSink() = default;
};

enum class ReadEnd {
    whole,       // read to its end
    readFailed,  // the line being read when a read failed is neither counted nor matched
    givenUp,     // the sink stopped the reading
};

// Reads the open file `file` from its start, block by block, through text
// mode into `lines` (started afresh), its matching lines going to `sink`.
// Every scan of a file reads it so, on the walk's thread or a worker's.
ReadEnd readThrough(InputFile& file, LineScanner& lines, ScanSink& sink);

// The walk's scanner: it writes each file's records to the report and keeps
// the totals. The rule for the totals is the same for the files it reads and
// those a worker did: the report is passed over, neither searched nor
// counted; every other file counts as searched, one that could not be opened
// too (it gets its record), and adds its lines and matching lines. A file
// whose reading failed part way keeps what was found before and gets its
// record after them.
class Scanner {
  public:
    // REQUIRES: state.lookFor is not empty.
    explicit Scanner(SearchState& state);

    // Scans the file at the shown path `path`, opened (or not) as `file`.
    // Returns the number of matching lines. A matching line too long to keep
    // is read again from `file` as it is written.
    std::int64_t scanFile(std::string_view path, InputFile& file);

    // Writes what a worker found in the file at the shown path `path`, as
    // scanFile would have, and counts it. Returns the number of matching
    // lines.
    // REQUIRES: scan.outcome is not leftToWalk.
    std::int64_t commit(std::string_view path, const FileScan& scan);

  private:
    // Counts the file at `path` that opening made `outcome` of, with its
    // unable-to-open record where it needs one: true when it is to be read.
    bool counts(std::string_view path, FileScan::Outcome outcome);
    void countLines(std::int64_t lines, std::int64_t matches);

    SearchState& state_;
    LineScanner lines_;
    std::unique_ptr<char[]> again_;  // for reading long lines again, made when first needed
};

}  // namespace mirvo
