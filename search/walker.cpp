#include "search/walker.h"

#include <deque>
#include <string>

#include "platform/files/input_file.h"
#include "platform/files/listing.h"
#include "platform/files/read_ahead.h"
#include "platform/terminal/signals.h"
#include "screen/console.h"
#include "search/scanner.h"

namespace mirvo {
namespace {

struct Walk {
    SearchState& state;
    Scanner scanner;
    // The pattern as typed: a directory part in it names a directory of this
    // case-sensitive file system.
    std::string_view fileSpec;
    std::string_view specDirectory;  // fileSpec's directory part, or empty
    // Shared by every level: the directory being walked, the pattern of the
    // current listing, the shown path of the current file.
    std::string path = {};
    std::string pattern = {};
    std::string shown = {};
};

void showAndScan(Walk& walk, const FindRecord& record, std::string_view shown,
                 std::string_view openPath) {
    consoleWrite("\r\n");
    consoleWriteGlyphs(shown);
    // The report is known by what it is, not by its name: any other file
    // whose path holds the report's name is searched like the rest.
    InputFile file(record, openPath);
    if (file.isOpen() && walk.state.report.isReport(file.identity())) return;
    ++walk.state.filesSearched;
    walk.state.matchesFound += walk.scanner.scanFile(shown, file);
}

// The files pass of the directory that walk.path names.
void scanFiles(Walk& walk, FindRecord& record) {
    std::string& pattern = walk.pattern;
    pattern.assign(walk.path);
    pattern += '/';
    pattern += walk.fileSpec;
    setDiskTransferArea(&record);

    // Files are found in the pattern's own directory and joined to it.
    const std::string_view prefix =
        walk.state.allDirectories != 0 ? std::string_view(walk.state.drivePrefix) : "";
    std::string& shown = walk.shown;
    shown.assign(prefix);
    shown += walk.path;
    if (!walk.specDirectory.empty()) {
        shown += '/';
        shown += walk.specDirectory;
    }
    shown += '/';
    const std::size_t nameAt = shown.size();
    for (int found = findEntry(pattern, 0, 0); found != 0; found = findEntry(pattern, 1, 0)) {
        shown.resize(nameAt);
        shown += record.name;
        showAndScan(walk, record, shown, std::string_view(shown).substr(prefix.size()));
        // Looking costs nothing; acting (which also empties the wake-up
        // pipe, a system call) only when a signal came.
        if (signalPending()) checkSignals();
        walk.state.report.flushIfDue();
    }
}

// One directory of the walk: its listing, and the length of its path in
// walk.path. The levels live on the heap, not the stack, and share one path:
// a tree tens of thousands of levels deep costs neither the stack nor memory
// that grows with the square of its depth.
struct Level {
    FindRecord record;
    std::size_t pathLength = 0;
    bool listingDirectories = false;  // find first of the second pass is done
};

// Enters the directory that walk.path names: its files pass, then a level
// whose second pass the walk goes on with.
void enter(Walk& walk, std::deque<Level>& levels) {
    Level& level = levels.emplace_back();
    level.pathLength = walk.path.size();
    scanFiles(walk, level.record);
}

}  // namespace

void walkDirectory(SearchState& state, std::string_view dir, std::string_view fileSpec) {
    const std::size_t slash = fileSpec.rfind('/');
    Walk walk{.state = state,
              .scanner = Scanner(state),
              .fileSpec = fileSpec,
              .specDirectory =
                  slash == std::string_view::npos ? std::string_view() : fileSpec.substr(0, slash)};
    // Depth first, as a recursion over the levels would go: each directory's
    // files, then each subdirectory walked whole before the next is listed.
    // Every directory is reached from the one above it, from a root opened
    // once here. On a machine with more than one processor the next files
    // are read on a second one while this one shows and scans.
    const WalkScope scope(dir);
    const ReadAhead readAhead(dir, fileSpec);
    std::deque<Level> levels;  // a deque: a level's record never moves
    walk.path.assign(dir);
    enter(walk, levels);
    while (!levels.empty()) {
        Level& level = levels.back();
        walk.path.resize(level.pathLength);
        // Records found a while ago reach the file even when no more come.
        walk.state.report.flushIfDue();
        // Back from a deeper level: the transfer area points at this one again.
        setDiskTransferArea(&level.record);
        int found;
        if (level.listingDirectories) {
            found = findEntry(walk.pattern, 1, directoryAttribute);
        } else {
            level.listingDirectories = true;
            walk.pattern.assign(walk.path);
            walk.pattern += "/*.";
            found = findEntry(walk.pattern, 0, directoryAttribute);
        }
        if (found == 0) {
            levels.pop_back();
            continue;
        }
        // A plain file that the second pass lists (a name without an
        // extension, such as Makefile) would be walked as a directory whose
        // two listings both fail at once; it is passed over without them.
        const std::string& name = level.record.name;
        if (level.record.attribute != directoryAttribute || name == "." || name == "..") continue;
        walk.path += '/';
        walk.path += name;
        enter(walk, levels);
    }
}

}  // namespace mirvo
