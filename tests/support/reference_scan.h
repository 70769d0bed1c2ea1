#pragma once
// A plain, obviously right model of the scanner's line reader for the tests:
// text is read the way a DOS text stream and fgets read it, one piece of at
// most 255 characters at a time.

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
