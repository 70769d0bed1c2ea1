// Checks one mirvo run of the benchmark before its times count.
//
// Usage: verify LOOKFOR FILESPEC TOP LIST REPORT GREP
//   LOOKFOR, FILESPEC  the upper-cased arguments, as the report's header gives them
//   TOP                the directory mirvo ran in, as it shows it
//   LIST               the files mirvo walks, NUL-separated, as ./path from TOP
//   REPORT             mirvo's report
//   GREP               `grep -Z -n` output over the same files
//
// 1. The report is, byte for byte, the header record followed by the records
//    the plain line model (tests/support/reference_scan) gives for each file
//    with matches, in the order the report lists them, each once.
// 2. On every file where grep's rules and mirvo's coincide (no CR, NUL or
//    Ctrl-Z; lines of any length), mirvo's matching lines (number and text,
//    leading blanks aside) are grep's.
// Prints the model's totals and the number of files held against grep as
// "files F lines L matches M compared C" and exits 0, or names the first
// differences and exits 1.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/reference_scan.h"

namespace {

using Lines = std::vector<std::pair<std::int64_t, std::string>>;

bool readWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// The records a file leaves in the report, from the model's matches.
std::string expectedRecords(const std::string& shown, const mirvo::ReferenceScan& scan) {
    if (scan.matches.empty()) return "";
    std::string records = crlf("\nLINE # ****************** " + shown + "\n\n");
    for (const auto& [line, text] : scan.matches) {
        char number[32];
        std::snprintf(number, sizeof number, "%6lld ", static_cast<long long>(line));
        records += number;
        records += crlf(text);
    }
    return records;
}

// grep and mirvo read this file by the same rules: nothing that text mode
// drops or ends at, and nothing that makes grep call the file binary.
bool rulesCoincide(std::string_view raw) {
    return raw.find_first_of(std::string_view("\r\0\x1A", 3)) == std::string_view::npos;
}

// grep -Z -n output: "path\0number:text\n" per line; other lines (such as
// "Binary file ... matches") are passed over.
std::map<std::string, Lines> parseGrep(const std::string& out) {
    std::map<std::string, Lines> byFile;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t nul = out.find('\0', at);
        if (nul == std::string::npos) break;
        std::size_t lineStart = out.rfind('\n', nul);
        lineStart = lineStart == std::string::npos || lineStart < at ? at : lineStart + 1;
        const std::string path = out.substr(lineStart, nul - lineStart);
        const std::size_t colon = out.find(':', nul + 1);
        std::size_t end = out.find('\n', colon);
        if (end == std::string::npos) end = out.size();
        const std::int64_t number = std::stoll(out.substr(nul + 1, colon - nul - 1));
        const std::string_view text(out.data() + colon + 1, end - colon - 1);
        byFile[path].emplace_back(number, std::string(skipBlanks(text)));
        at = end + 1;
    }
    return byFile;
}

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 200)) {
        if (c >= ' ' && c < 127) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c) & 0xFF);
            out += hex;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: verify LOOKFOR FILESPEC TOP LIST REPORT GREP\n";
        return 2;
    }
    const std::string lookFor = argv[1];
    const std::string fileSpec = argv[2];
    const std::string top = argv[3];
    std::string list, report, grepOut;
    if (!readWhole(argv[4], list) || !readWhole(argv[5], report) || !readWhole(argv[6], grepOut)) {
        std::cerr << "verify: cannot read the inputs\n";
        return 2;
    }
    const std::map<std::string, Lines> grepLines = parseGrep(grepOut);

    int failures = 0;
    const auto fail = [&failures](const std::string& what) {
        if (++failures <= 10) std::cerr << "MISMATCH: " << what << "\n";
    };

    std::map<std::string, std::string> records;  // shown path -> expected records
    std::int64_t files = 0, lines = 0, matches = 0, compared = 0, comparedLines = 0;
    std::string raw;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\0', at);
        if (end == std::string::npos) end = list.size();
        const std::string path = list.substr(at, end - at);  // ./relative
        at = end + 1;
        if (!readWhole(top + path.substr(1), raw)) {
            fail("cannot read " + path);
            continue;
        }
        const mirvo::ReferenceScan scan =
            mirvo::referenceScan(lookFor, mirvo::referenceTextMode(raw));
        ++files;
        lines += scan.lines;
        matches += static_cast<std::int64_t>(scan.matches.size());
        const std::string shown = top + path.substr(1);
        if (!scan.matches.empty()) records[shown] = expectedRecords(shown, scan);

        if (!rulesCoincide(raw)) continue;
        ++compared;
        Lines ours;
        for (const auto& [line, text] : scan.matches) {
            std::string_view t = text;
            if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
            ours.emplace_back(line, std::string(t));
        }
        const auto found = grepLines.find(path);
        const Lines theirs = found == grepLines.end() ? Lines() : found->second;
        comparedLines += static_cast<std::int64_t>(ours.size());
        if (ours != theirs) {
            fail(path + ": the model finds " + std::to_string(ours.size()) +
                 " matching lines, grep " + std::to_string(theirs.size()));
        }
    }

    // The report, record by record.
    const std::string header = crlf("SEARCHING FOR : \"" + lookFor + "\" IN " + fileSpec + "\n\n");
    std::size_t at = 0;
    if (report.compare(0, header.size(), header) != 0) {
        fail("the report's header record");
    } else {
        at = header.size();
    }
    const std::string fileHeader = "\r\nLINE # ****************** ";
    std::set<std::string> seen;
    while (failures == 0 && at < report.size()) {
        const std::size_t pathEnd = report.find("\r\n\r\n", at + fileHeader.size());
        if (report.compare(at, fileHeader.size(), fileHeader) != 0 ||
            pathEnd == std::string::npos) {
            fail("report byte " + std::to_string(at) +
                 ": no file header: " + printable(std::string_view(report).substr(at)));
            break;
        }
        const std::string shown =
            report.substr(at + fileHeader.size(), pathEnd - at - fileHeader.size());
        const auto expected = records.find(shown);
        if (expected == records.end() || !seen.insert(shown).second) {
            fail("report byte " + std::to_string(at) + ": unexpected records for " + shown);
            break;
        }
        const std::string& want = expected->second;
        if (report.compare(at, want.size(), want) != 0) {
            std::size_t i = 0;
            while (at + i < report.size() && i < want.size() && report[at + i] == want[i])
                ++i;
            fail(shown + ": the report differs from the model at record byte " + std::to_string(i) +
                 ": report \"" + printable(std::string_view(report).substr(at + i, 60)) +
                 "\", model \"" + printable(std::string_view(want).substr(i, 60)) + "\"");
            break;
        }
        at += want.size();
    }
    if (failures == 0 && seen.size() != records.size()) {
        fail("the report names " + std::to_string(seen.size()) + " files with matches, the model " +
             std::to_string(records.size()));
    }

    std::cerr << "verify: report equals the model over " << files << " files; grep agrees on "
              << compared << " files (" << comparedLines << " matching lines)\n";
    std::cout << "files " << files << " lines " << lines << " matches " << matches << " compared "
              << compared << "\n";
    return failures == 0 ? 0 : 1;
}
