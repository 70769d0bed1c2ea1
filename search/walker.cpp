#include "search/walker.h"

#include <deque>
#include <string>

#include "platform/files/input_file.h"
#include "platform/files/listing.h"
#include "platform/files/read_ahead.h"
#include "platform/terminal/signals.h"
#include "screen/console.h"
#include "search/scanner.h"
#include "search/walk_order.h"

namespace mirvo {
namespace {

// The walk's own lister: find first / find next over the transfer area,
// each directory's record kept while the walk is below it.
class FindLister final : public DirectoryLister {
  public:
    FindLister() { levels_.emplace_back(); }

    bool list(bool filesPass, const Pattern& pattern, std::uint64_t reading) override {
        Level& level = levels_.back();
        setDiskTransferArea(&level.record);
        level.record.readingNumber = reading;
        level.mask = filesPass ? 0 : directoryAttribute;
        level.found = findEntry(pattern.joined, 0, level.mask) != 0;
        return level.record.listed;
    }

    bool next(ListedEntry& entry) override {
        Level& level = levels_.back();
        // Back from a deeper level: the transfer area points at this one again.
        setDiskTransferArea(&level.record);
        if (!level.found && findEntry({}, 1, level.mask) == 0) return false;
        level.found = false;
        entry = {level.record.name, level.record.attribute == directoryAttribute};
        return true;
    }

    // Find first of the directory's files pass goes down into it.
    bool enter(std::string_view) override {
        levels_.emplace_back();
        return true;
    }

    void leave() override { levels_.pop_back(); }

    // The record of the directory the walk is in.
    const FindRecord& record() const { return levels_.back().record; }

  private:
    // The levels live on the heap, not the stack: a tree tens of thousands
    // of levels deep costs no stack. A deque: a level's record never moves.
    struct Level {
        FindRecord record;
        int mask = 0;
        bool found = false;  // find first found an entry not given yet
    };
    std::deque<Level> levels_;
};

struct Walk {
    SearchState& state;
    Scanner scanner;
    FindLister lister;
    ReadAhead& readAhead;
    std::string shown = {};  // the shown path of the current file
};

void showAndScan(Walk& walk, std::string_view shown, std::string_view openPath,
                 std::uint64_t number) {
    consoleWrite("\r\n");
    consoleWriteGlyphs(shown);
    // The report is known by what it is, not by its name: any other file
    // whose path holds the report's name is searched like the rest.
    InputFile file(walk.lister.record(), openPath,
                   walk.readAhead.active() ? &walk.readAhead : nullptr, number);
    if (file.isOpen() && walk.state.report.isReport(file.identity())) return;
    ++walk.state.filesSearched;
    walk.state.matchesFound += walk.scanner.scanFile(shown, file);
}

std::function<void(ReadAhead&)> readAheadStartedHook;

}  // namespace

void setReadAheadStartedHook(std::function<void(ReadAhead& readAhead)> hook) {
    readAheadStartedHook = std::move(hook);
}

void walkDirectory(SearchState& state, std::string_view dir, std::string_view fileSpec) {
    // Depth first, as a recursion over the levels would go: each directory's
    // files, found with find first and find next in its files pass, then
    // each subdirectory its "*." pass finds, walked whole before the next is
    // listed. Every directory is reached from the one above it, from a root
    // opened once here. On a machine with more than one processor the next
    // directories and files are read on a second one while this one shows
    // and scans; the walk takes them by their numbers in the walk's order.
    WalkScope scope(dir);
    ReadAhead readAhead(dir, fileSpec);
    if (readAhead.active()) {
        scope.readAheadBy(&readAhead);
        if (readAheadStartedHook) readAheadStartedHook(readAhead);
    }
    Walk walk{.state = state, .scanner = Scanner(state), .lister = {}, .readAhead = readAhead};
    WalkOrder order(walk.lister, dir, fileSpec);
    // Files are found in the pattern's own directory and joined to it.
    const std::string_view prefix =
        state.allDirectories != 0 ? std::string_view(state.drivePrefix) : "";
    // The directory part of the shown path is joined once per files pass;
    // each file found only puts its name after it.
    std::string& shown = walk.shown;
    std::size_t nameAt = 0;
    for (WalkStep step; order.next(step);) {
        if (step.kind != WalkStep::Kind::fileFound) {
            if (step.kind == WalkStep::Kind::listed && step.filesPass) {
                shown.assign(prefix);
                shown += order.path();
                if (!order.specDirectory().empty()) {
                    shown += '/';
                    shown += order.specDirectory();
                }
                shown += '/';
                nameAt = shown.size();
            }
            // Records found a while ago reach the file even when no more come.
            state.report.flushIfDue();
            continue;
        }
        shown.resize(nameAt);
        shown += step.name;
        showAndScan(walk, shown, std::string_view(shown).substr(prefix.size()), step.number);
        // Looking costs nothing; acting (which also empties the wake-up
        // pipe, a system call) only when a signal came.
        if (signalPending()) checkSignals();
        state.report.flushIfDue();
    }
    scope.readAheadBy(nullptr);
}

}  // namespace mirvo
