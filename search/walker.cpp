#include "search/walker.h"

#include <string>

#include "platform/input_file.h"
#include "platform/listing.h"
#include "platform/signals.h"
#include "screen/console.h"
#include "search/folded_search.h"
#include "search/scanner.h"

namespace mirvo {
namespace {

struct Walk {
    SearchState& state;
    Scanner scanner;
    FoldedSearch reportName;
    // The pattern as typed: a directory part in it names a directory of this
    // case-sensitive file system.
    std::string_view fileSpec;
    std::string_view specDirectory;  // fileSpec's directory part, or empty
};

bool holdsReportName(const Walk& walk, std::string_view path) {
    return walk.reportName.find(path.data(), path.data() + path.size()) !=
           path.data() + path.size();
}

void showAndScan(Walk& walk, const FindRecord& record, std::string_view shown,
                 std::string_view openPath) {
    consoleWrite("\r\n");
    consoleWriteGlyphs(shown);
    if (holdsReportName(walk, shown)) return;
    InputFile file(record, openPath);
    if (file.isOpen() && walk.state.report.isReport(file.identity())) return;
    ++walk.state.filesSearched;
    walk.state.matchesFound += walk.scanner.scanFile(shown, file);
}

void walkLevel(Walk& walk, const std::string& dir) {
    FindRecord record;
    std::string pattern = dir + "/" + std::string(walk.fileSpec);
    setDiskTransferArea(&record);

    // Files are found in the pattern's own directory and joined to it.
    std::string listed = dir;
    if (!walk.specDirectory.empty()) {
        listed += '/';
        listed += walk.specDirectory;
    }
    const std::string_view prefix =
        walk.state.allDirectories != 0 ? std::string_view(walk.state.drivePrefix) : "";
    std::string shown;
    for (int found = findEntry(pattern, 0, 0); found != 0; found = findEntry(pattern, 1, 0)) {
        shown.assign(prefix);
        shown += listed;
        shown += '/';
        shown += record.name;
        showAndScan(walk, record, shown, std::string_view(shown).substr(prefix.size()));
        // Looking costs nothing; acting (which also empties the wake-up
        // pipe, a system call) only when a signal came.
        if (signalPending()) checkSignals();
    }

    pattern = dir + "/*.";
    std::string subdirectory;
    for (int found = findEntry(pattern, 0, directoryAttribute); found != 0;
         found = findEntry(pattern, 1, directoryAttribute)) {
        // A plain file that the second pass lists (a name without an
        // extension, such as Makefile) would be walked as a directory whose
        // two listings both fail at once; it is passed over without them.
        if (record.attribute != directoryAttribute) continue;
        if (record.name != "." && record.name != "..") {
            subdirectory.assign(dir);
            subdirectory += '/';
            subdirectory += record.name;
            walkLevel(walk, subdirectory);
        }
        setDiskTransferArea(&record);
    }
}

}  // namespace

void walkDirectory(SearchState& state, std::string_view dir, std::string_view fileSpec) {
    const std::size_t slash = fileSpec.rfind('/');
    Walk walk{state, Scanner(state), FoldedSearch(state.writeToFile), fileSpec,
              slash == std::string_view::npos ? std::string_view() : fileSpec.substr(0, slash)};
    walkLevel(walk, std::string(dir));
}

}  // namespace mirvo
