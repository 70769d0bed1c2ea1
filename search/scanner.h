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
void writeFileHeader(ReportFile& report, std::string_view path);
void writeUnableToOpen(ReportFile& report, std::string_view path);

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
        leftToWalk,    // the walk scans it itself (too large, a line too long to keep,
                       // no descriptor left)
    };
    struct Match {
        std::int64_t lineNumber;
        std::uint32_t offset;  // of its text in `text`
        std::uint32_t length;
    };
    Outcome outcome = Outcome::leftToWalk;
    std::int64_t lines = 0;
    std::vector<Match> matches;
    std::string text;  // the matching lines' texts, back to back
};

class Scanner {
  public:
    // REQUIRES: state.lookFor is not empty.
    explicit Scanner(SearchState& state);

    // Scans the file at the shown path `path`, opened (or not) as `file`.
    // Returns the number of matching lines; a file that could not be opened
    // gets the unable-to-open record and returns 0. A matching line too long
    // to keep is read again from `file` as it is written.
    std::int64_t scanFile(std::string_view path, InputFile& file);

    // Writes what a worker found in the file at the shown path `path`, as
    // scanFile would have, and counts its lines. Returns the number of
    // matching lines.
    // REQUIRES: scan.outcome is scanned or unableToOpen.
    std::int64_t commit(std::string_view path, const FileScan& scan);

  private:
    SearchState& state_;
    LineScanner lines_;
    std::unique_ptr<char[]> again_;  // for reading long lines again, made when first needed
};

}  // namespace mirvo
