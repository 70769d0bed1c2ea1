#include "search/scanner.h"

#include <cstring>

#include "search/byte_search.h"

namespace mirvo {
namespace {

constexpr char ctrlZ = 26;

class ReportSink final : public MatchSink {
  public:
    ReportSink(ReportFile& report, std::string_view path) : report_(report), path_(path) {}

    void onMatch(std::int64_t lineNumber, std::string_view text) override {
        if (count_ == 0) writeFileHeader(report_, path_);
        ++count_;
        report_.writeMatchLine(lineNumber, text);
    }

    std::int64_t count() const { return count_; }

  private:
    ReportFile& report_;
    std::string_view path_;
    std::int64_t count_ = 0;
};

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
    report.writeTextPart("\nLINE # ****************** ");
    report.writeTextPart(path);
    report.writeText("\n\n");
}

void writeUnableToOpen(ReportFile& report, std::string_view path) {
    report.writeTextPart("\nUNABLE TO OPEN ********** ");
    report.writeTextPart(path);
    report.writeText("\n");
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

Scanner::Scanner(SearchState& state) : state_(state), pieces_(state.lookFor) {}

std::int64_t Scanner::scanFile(std::string_view path, InputFile& file) {
    if (!file.isOpen()) {
        writeUnableToOpen(state_.report, path);
        return 0;
    }
    ReportSink sink(state_.report, path);
    pieces_.start();
    for (;;) {
        const InputFile::Block block = file.read();
        if (block.size == 0) break;
        const TextModeBlock text = toTextMode(block.data, block.size);
        pieces_.feed(block.data, text.size, sink);
        if (text.ended) break;
        // A long file must not hold back records found before it.
        state_.report.flushIfDue();
    }
    // After a read error the line being read is neither counted nor matched.
    if (!file.readFailed()) pieces_.finish(sink);
    state_.lineNumber = pieces_.lineNumber();
    state_.linesRead += pieces_.lineNumber();
    return sink.count();
}

}  // namespace mirvo
