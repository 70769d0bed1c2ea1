// Any file and any needle through the scanner's text mode and line reader,
// read in blocks of any sizes and with every vector level, against the plain
// line model of the tests: the same line count, the same matching lines with
// the same numbers and texts. A line too long to keep is taken back from the
// text by its place, as the program reads it again. Each file is scanned
// twice by one scanner, split differently, as the walk reuses it.
//
// Input: a byte n, then the needle's n + 1 bytes; a byte k, then k block
// sizes of two bytes each (1 to 65536, used in turn); a byte m, the most the
// scanner keeps of a line (m, or the program's own limit when m is 0); then
// the file's raw bytes. The needle is upper-cased and loses its NULs, as lookFor is an
// upper-cased command-line argument and cannot hold one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/folded_search.h"
#include "search/line_scanner.h"
#include "search/scanner.h"
#include "search/simd_level.h"
#include "support/reference_scan.h"
#include "support/simd_levels.h"

namespace {

constexpr std::size_t maxBlockSizes = 8;

struct Collected final : mirvo::MatchSink {
    std::string text;  // everything fed, in text mode
    std::vector<std::pair<std::int64_t, std::string>> matches;
    void onMatch(std::int64_t lineNumber, std::string_view line) override {
        matches.emplace_back(lineNumber, std::string(line));
    }
    void onLongMatch(std::int64_t lineNumber, std::uint64_t start, std::uint64_t length,
                     bool lineFeed) override {
        if (start + length + (lineFeed ? 1 : 0) > text.size()) {
            std::cerr << "scanner: a long line beyond the text\n";
            std::abort();
        }
        std::string line = text.substr(start, length);
        if (lineFeed) line += '\n';
        matches.emplace_back(lineNumber, std::string(mirvo::skipBlanks(line)));
    }
};

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::string_view take(std::size_t count) {
        const std::size_t n = std::min(count, size_ - at_);
        const std::string_view text(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return text;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The raw file through text mode and the scanner, one block at a time; block
// i takes sizes[(i + shift) % sizes.size()] bytes.
mirvo::ReferenceScan scanInBlocks(mirvo::LineScanner& scanner, std::string_view raw,
                                  const std::vector<std::size_t>& sizes, std::size_t shift) {
    Collected sink;
    scanner.start();
    std::size_t at = 0;
    for (std::size_t i = shift; at < raw.size(); ++i) {
        const std::size_t take = std::min(raw.size() - at, sizes[i % sizes.size()]);
        // Each block in a buffer of its own size, so a read past it is caught.
        std::vector<char> block(raw.begin() + static_cast<std::ptrdiff_t>(at),
                                raw.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        const mirvo::TextModeBlock text = mirvo::toTextMode(block.data(), block.size());
        sink.text.append(block.data(), text.size);
        scanner.feed(block.data(), text.size, sink);
        if (text.ended) break;
    }
    scanner.finish(sink);
    return {sink.matches, scanner.lineNumber()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    std::string needle;
    for (const char c : input.take(std::size_t{input.byte()} + 1)) {
        if (c != '\0') needle += mirvo::asciiUpper(c);
    }
    if (needle.empty()) return 0;
    std::vector<std::size_t> sizes;
    const std::size_t count = input.byte() % (maxBlockSizes + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t low = input.byte();
        sizes.push_back((low | std::size_t{input.byte()} << 8) + 1);
    }
    if (sizes.empty()) sizes.push_back(65536);
    const std::size_t kept = input.byte();
    const std::string_view raw = input.take(size);

    const mirvo::ReferenceScan expected =
        mirvo::referenceScan(needle, mirvo::referenceTextMode(raw));
    for (const mirvo::SimdLevel level : mirvo::levelsHere()) {
        mirvo::LineScanner scanner(needle, level, kept == 0 ? mirvo::keptLineLimit : kept);
        for (std::size_t shift = 0; shift < 2; ++shift) {
            const mirvo::ReferenceScan got = scanInBlocks(scanner, raw, sizes, shift);
            if (got != expected) {
                std::cerr << "scanner: level " << static_cast<int>(level) << ", blocks from "
                          << shift << " of " << sizes.size() << ", keeping " << kept
                          << "\n  scanner:   " << got << "\n  reference: " << expected << "\n";
                std::abort();
            }
        }
    }
    return 0;
}
