/*
 * Works out by simple means what a scan should find, as a yardstick for the real scanner. Raw
 * bytes pass through the text-mode filter, the result is split into lines and searched, and the
 * matches are laid out as records with CR LF ends. Each step holds its whole text in memory.
 */
#include "support/reference_scan.h"

#include <cstdio>

#include "support/text.h"

namespace mirvo {

std::ostream& operator<<(std::ostream& out, const ReferenceScan& scan) {
    out << scan.lines << " lines;";
    for (const auto& [line, text] : scan.matches) {
        out << " [" << line << ": ";
        for (const char c : text) {
            if (c >= ' ' && c < 127) {
                out << c;
            } else {
                // Where char is signed, byte C3 widens to FFFFFFC3; the mask brings it back to c3.
                out << "\\x" << std::hex << (static_cast<unsigned>(c) & 0xFF) << std::dec;
            }
        }
        out << "]";
    }
    return out;
}

std::string referenceTextMode(std::string_view raw) {
    std::string text;
    for (const char c : raw) {
        // Ctrl-Z ends the text: "river\n", 26, "river after\n" gives just "river\n".
        if (c == 26) break;
        if (c != '\r') text += c;
    }
    return text;
}

ReferenceScan referenceScan(std::string_view needle, std::string_view text) {
    ReferenceScan scan;
    std::size_t at = 0;
    while (at < text.size()) {
        // A line: through its line feed, or the rest of the text.
        const std::size_t newline = text.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string line(text.substr(at, end - at));
        at = end;
        ++scan.lines;
        // Only the line goes through upper(), so the needle must already be in that form.
        if (upper(line).find(needle) != std::string::npos) {
            std::size_t start = 0;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
                ++start;
            scan.matches.emplace_back(scan.lines, line.substr(start));
        }
    }
    return scan;
}

std::string referenceCrLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string referenceRecords(std::string_view shownPath, const ReferenceScan& scan) {
    if (scan.matches.empty()) return "";
    std::string records =
        referenceCrLf("\nLINE # ****************** " + std::string(shownPath) + "\n\n");
    for (const auto& [line, text] : scan.matches) {
        char number[32];
        std::snprintf(number, sizeof number, "%6lld ", static_cast<long long>(line));
        records += number + referenceCrLf(text);
    }
    return records;
}

}  // namespace mirvo
