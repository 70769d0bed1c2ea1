#include "run/run_flow.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_system.h"
#include "platform/files/working_directory.h"
#include "platform/terminal/clock.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/process.h"
#include "run/summary.h"
#include "screen/console.h"
#include "screen/credits.h"
#include "screen/panel.h"
#include "search/scanner.h"
#include "search/walk_root.h"
#include "search/walker.h"

namespace mirvo {
namespace {

constexpr std::uint8_t escapeKey = 27;

void paintMainScreen() {
    setTextColour(15);
    setTextBackground(1);
    clearWindow();
    goTo(1, 1);
    paintPanel(0, 0, 24, 79, 7, 1, 0, 1, 1, 0, 0, 0xB1);
}

// Shows the prompt and waits for C, A, Q or Escape; other keys change
// nothing. Returns the key upper-cased (or 27).
std::uint8_t askScope() {
    constexpr std::string_view question =
        "(C)urrent directory and below  (A)ll directories  (Q)uit?";
    // Keys are taken raw from before the question shows until one is accepted.
    const KeyPrompt prompt(question);
    paintPanel(1, 1, 3, 61, 7, 4, 0, 1, 1, 1, 0, ' ');
    goTo(3, 3);
    setTextColour(15);
    setTextBackground(4);
    consolePrint("%s ", question);
    const int savedX = cursorX();
    const int savedY = cursorY();
    for (;;) {
        goTo(savedX, savedY);
        std::uint8_t key = readKey();
        if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 'a' + 'A');
        if (key == 'A' || key == 'C' || key == 'Q' || key == escapeKey) return key;
    }
}

[[noreturn]] void abortRun(SearchState& state) {
    state.report.close();
    setTextColour(15);
    setTextBackground(0);
    clearWindow();
    showCredits();
    setTextColour(15);
    setTextBackground(0);
    consoleWrite("\r\n\r\nSearch Aborted!\r\n\r\n");
    endProcess();
}

[[noreturn]] void search(SearchState& state, FileSystem& fs, const std::string& headerText,
                         WalkRoot root, int panelRight) {
    setTextColour(15);
    setTextBackground(1);
    const std::int64_t startTime = wallClockSeconds();
    paintPanel(7, 8, 14, panelRight, 7, 1, 0, 1, 1, 1, 0, ' ');
    setWindow(10, 8, 75, 15);
    // Only now, with the search sure to start, is an old report emptied.
    state.report.clear();
    state.report.writeText(headerText);
    WalkOptions options;
    options.fileSystem = &fs;
    walkDirectory(state, std::move(root), state.fileSpecAsTyped, options);
    state.report.checkItsFile();
    const bool reportFailed = !state.report.close();
    const std::int64_t endTime = wallClockSeconds();
    showSummary(state, startTime, endTime, reportFailed);
}

}  // namespace

void runFlow(SearchState& state, FileSystem& fs) {
    // Read before anything is painted: a deleted working directory ends the
    // run with a message instead of a search of nothing.
    const std::optional<std::string> workingDirectory = readWorkingDirectory(fs);
    if (!workingDirectory) {
        const int error = errno;
        state.report.close();
        consoleWrite("\a");
        consoleWrite("UNABLE TO READ THE WORKING DIRECTORY\r\n\r\n");
        endProcessFailed(std::string("cannot read the working directory: ") +
                         systemReason(error != 0 ? error : ENOENT));
    }
    // The walk searches this very directory, whatever its path names by the
    // time a scope is chosen.
    const HeldDirectory held = holdWorkingDirectory(fs);

    paintMainScreen();
    const std::string headerText = headerRecord(state.lookFor, state.fileSpec);
    // No drive letters here: shown paths start at the root.
    state.drivePrefix.clear();
    showCredits();

    switch (askScope()) {
        case 'A': {
            state.allDirectories = 1;
            // The whole file system that holds the working directory, from
            // its root; the root directory itself is the empty text.
            search(state, fs, headerText, openWalkRoot(fs, held, *workingDirectory, true), 76);
        }
        case 'C':
            search(state, fs, headerText, openWalkRoot(fs, held, *workingDirectory, false), 74);
        default:
            abortRun(state);
    }
}

}  // namespace mirvo
