#pragma once
// The record of one run. Start-up fills the argument texts and opens the
// report; the walker and the scanner keep the totals; the summary reads them.

#include <cstdint>
#include <string>

#include "platform/files/report_file.h"

namespace mirvo {

struct SearchState {
    // The search text and the pattern, upper-cased (only a to z change): what
    // the report, the screens and every comparison use.
    std::string lookFor;
    std::string fileSpec;
    // fileSpec and the report's name as typed: this file system's names are
    // case-sensitive, so files are named with these, and the report's name is
    // shown as typed too: in capitals it would name another file.
    std::string fileSpecAsTyped;
    std::string writeToFileAsTyped;

    ReportFile report;

    // 0: the working directory and below; 1: the whole file system it is on.
    int allDirectories = 0;
    // The drive letter and colon in front of shown paths; empty on this system.
    std::string drivePrefix;

    // 64-bit so that a long run never wraps to a negative count.
    std::int64_t filesSearched = 0;
    std::int64_t linesRead = 0;
    std::int64_t matchesFound = 0;
    std::int64_t lineNumber = 0;
};

}  // namespace mirvo
