#include "search/scanner.h"

#include <algorithm>
#include <cstring>

#include "search/byte_search.h"

namespace mirvo {
namespace {

constexpr char ctrlZ = 26;

// Where a block began, in the file and in its text: a long line is read again
// from the start of the block it began in.
struct BlockStart {
    std::uint64_t raw = 0;
    std::uint64_t text = 0;
};

// Gives the sink a long line with where to read it again.
class PlacingSink final : public MatchSink {
  public:
    PlacingSink(ScanSink& sink, const BlockStart& openLineBlock)
        : sink_(sink), openLineBlock_(openLineBlock) {}

    void onMatch(std::int64_t lineNumber, std::string_view text) override {
        sink_.onMatch(lineNumber, text);
    }

    void onLongMatch(std::int64_t lineNumber, std::uint64_t start, std::uint64_t length,
                     bool lineFeed) override {
        sink_.onLongMatch(lineNumber,
                          {openLineBlock_.raw, start - openLineBlock_.text, length, lineFeed});
    }

  private:
    ScanSink& sink_;
    const BlockStart& openLineBlock_;
};

// Writes a file's records to the report as they are found.
class ReportSink final : public ScanSink {
  public:
    ReportSink(ReportFile& report, std::string_view path, InputFile& file,
               std::unique_ptr<char[]>& buffer)
        : report_(report), path_(path), file_(file), buffer_(buffer) {}

    void onMatch(std::int64_t lineNumber, std::string_view text) override {
        if (count_ == 0) writeFileHeader(report_, path_);
        ++count_;
        report_.writeMatchLine(lineNumber, text);
    }

    void onLongMatch(std::int64_t lineNumber, const LongLine& line) override {
        if (count_ == 0) writeFileHeader(report_, path_);
        ++count_;
        // One record however many reads it takes: a failed write cuts the
        // report back to before it, never into it.
        report_.startMatchLine(lineNumber);
        writeAgain(line);
        if (line.lineFeed) {
            report_.writeText("\n");
        } else {
            report_.endRecord();
        }
    }

    // A long file must not hold back records found before it.
    void betweenBlocks() override { report_.flushIfDue(); }

    std::int64_t count() const { return count_; }

  private:
    // The line's text, read again through text mode from the block it began
    // in, from its first character that is not a blank. A file changed since
    // gives what it holds now, up to the line's length or a line feed,
    // whichever comes first.
    void writeAgain(const LongLine& line) {
        if (buffer_ == nullptr) buffer_.reset(new char[inputBlockSize]);
        char* const buffer = buffer_.get();
        std::uint64_t raw = line.blockAt;
        std::uint64_t skip = line.skip;
        std::uint64_t left = line.length;
        bool blanks = true;
        while (left > 0) {
            const std::size_t got = file_.readAgain(raw, buffer, inputBlockSize);
            if (got == 0) return;
            raw += got;
            const TextModeBlock block = toTextMode(buffer, got);
            std::string_view text(buffer, block.size);
            const auto skipped =
                static_cast<std::size_t>(std::min<std::uint64_t>(skip, text.size()));
            text.remove_prefix(skipped);
            skip -= skipped;
            text = text.substr(
                0, static_cast<std::size_t>(std::min<std::uint64_t>(left, text.size())));
            const std::size_t newline = text.find('\n');
            const bool ended = newline != std::string_view::npos || block.ended;
            if (newline != std::string_view::npos) text = text.substr(0, newline);
            left -= text.size();
            if (blanks) {
                text = skipBlanks(text);
                blanks = text.empty();
            }
            report_.writeTextPart(text);
            if (ended) return;
        }
    }

    ReportFile& report_;
    std::string_view path_;
    InputFile& file_;
    std::unique_ptr<char[]>& buffer_;
    std::int64_t count_ = 0;
};

// A record of its own, after an empty line: `lead` and the path.
void writePathRecord(ReportFile& report, std::string_view lead, std::string_view path) {
    report.writeTextPart(lead);
    report.writeTextPart(path);
    report.writeText("\n");
}

}  // namespace

std::string headerRecord(std::string_view lookFor, std::string_view fileSpec) {
    std::string text = "SEARCHING FOR : \"";
    text += lookFor;
    text += "\" IN ";
    text += fileSpec;
    text += "\n\n";
    return text;
}

void writeFileHeader(ReportFile& report, std::string_view path) {
    // One record with the file's first matching line, which always follows:
    // the report never ends on a file's header alone.
    report.writeTextPart("\nLINE # ****************** ");
    report.writeTextPart(path);
    report.writeTextPart("\n\n");
}

void writeUnableToOpen(ReportFile& report, std::string_view path) {
    writePathRecord(report, "\nUNABLE TO OPEN ********** ", path);
}

void writeUnableToRead(ReportFile& report, std::string_view path) {
    writePathRecord(report, "\nUNABLE TO READ ********** ", path);
}

std::size_t dropCarriageReturns(char* data, std::size_t size) {
    char* cr = static_cast<char*>(std::memchr(data, '\r', size));
    if (cr == nullptr) return size;
    char* out = cr;
    for (const char* in = cr; in < data + size; ++in) {
        if (*in != '\r') *out++ = *in;
    }
    return static_cast<std::size_t>(out - data);
}

TextModeBlock toTextMode(char* data, std::size_t size) {
    // Most blocks hold neither a carriage return nor a Ctrl-Z: one pass over
    // the block for both finds that out.
    const std::size_t plain =
        static_cast<std::size_t>(findEitherByte(data, data + size, '\r', ctrlZ) - data);
    if (plain == size) return {size, false};
    char* const rest = data + plain;
    const char* stop = static_cast<const char*>(std::memchr(rest, ctrlZ, size - plain));
    const std::size_t kept = stop != nullptr ? static_cast<std::size_t>(stop - rest) : size - plain;
    return {plain + dropCarriageReturns(rest, kept), stop != nullptr};
}

FileScan::Outcome openingOutcome(const InputFile& file) {
    if (file.isReport()) return FileScan::Outcome::isReport;
    return file.isOpen() ? FileScan::Outcome::scanned : FileScan::Outcome::unableToOpen;
}

ReadEnd readThrough(InputFile& file, LineScanner& lines, ScanSink& sink) {
    BlockStart openLineBlock;
    PlacingSink placing(sink, openLineBlock);
    lines.start();
    std::uint64_t raw = 0;
    for (;;) {
        const InputFile::Block block = file.read();
        if (block.size == 0) break;
        const BlockStart here{raw, lines.offset()};
        raw += block.size;
        const TextModeBlock text = toTextMode(block.data, block.size);
        lines.feed(block.data, text.size, placing);
        if (!sink.readsOn() || (lines.longMatchOpen() && !sink.takesLongLines()))
            return ReadEnd::givenUp;
        if (lines.lineOpen() && lines.openLineStart() >= here.text) openLineBlock = here;
        if (text.ended || file.atEnd()) break;
        sink.betweenBlocks();
    }
    // After a read error the line being read is neither counted nor matched.
    if (file.readFailed()) return ReadEnd::readFailed;
    lines.finish(placing);
    return sink.readsOn() ? ReadEnd::whole : ReadEnd::givenUp;
}

Scanner::Scanner(SearchState& state) : state_(state), lines_(state.lookFor) {}

bool Scanner::counts(std::string_view path, FileScan::Outcome outcome) {
    if (outcome == FileScan::Outcome::isReport) return false;
    ++state_.filesSearched;
    if (outcome == FileScan::Outcome::unableToOpen) {
        writeUnableToOpen(state_.report, path);
        return false;
    }
    return true;
}

void Scanner::countLines(std::int64_t lines, std::int64_t matches) {
    state_.lineNumber = lines;
    state_.linesRead += lines;
    state_.matchesFound += matches;
}

std::int64_t Scanner::scanFile(std::string_view path, InputFile& file) {
    if (!counts(path, openingOutcome(file))) return 0;
    ReportSink sink(state_.report, path, file, again_);
    readThrough(file, lines_, sink);
    countLines(lines_.lineNumber(), sink.count());
    if (file.partlyUnread()) writeUnableToRead(state_.report, path);
    return sink.count();
}

std::int64_t Scanner::commit(std::string_view path, const FileScan& scan) {
    if (!counts(path, scan.outcome)) return 0;
    // Most files find nothing: their records' length alone says so.
    std::int64_t matches = 0;
    if (!scan.records.empty()) {
        writeFileHeader(state_.report, path);
        state_.report.writeRecords(scan.records, scan.recordEnds);
        matches = static_cast<std::int64_t>(scan.recordEnds.size());
    }
    countLines(scan.lines, matches);
    if (scan.readFailed) writeUnableToRead(state_.report, path);
    return matches;
}

}  // namespace mirvo
