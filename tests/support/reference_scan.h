#pragma once
// A plain, obviously right model of the scanner for the tests: the text is
// cut into whole lines (each through its line feed, the last one perhaps
// without), and a line matches when its upper-cased copy holds the needle.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvo {

struct ReferenceScan {
    std::vector<std::pair<std::int64_t, std::string>> matches;  // line number, reported text
    std::int64_t lines = 0;
    friend bool operator==(const ReferenceScan&, const ReferenceScan&) = default;
};

std::ostream& operator<<(std::ostream& out, const ReferenceScan& scan);

// Carriage returns dropped and everything from the first Ctrl-Z on cut.
std::string referenceTextMode(std::string_view raw);

// `needle` upper-cased; `text` already in text mode.
ReferenceScan referenceScan(std::string_view needle, std::string_view text);

// Text as the report stores it: every line feed as carriage return, line feed.
std::string referenceCrLf(std::string_view text);

// The report's records for one scanned file: nothing without matches, else
// the per-file header and one match line per match.
std::string referenceRecords(std::string_view shownPath, const ReferenceScan& scan);

}  // namespace mirvo
