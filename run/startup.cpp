#include "run/startup.h"

#include <string>
#include <string_view>

#include "platform/files/keep_alive.h"
#include "platform/terminal/process.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal.h"
#include "run/run_flow.h"
#include "screen/console.h"
#include "screen/credits.h"
#include "search/search_state.h"

namespace mirvo {
namespace {

// What the console draws, the terminal shows.
constexpr ConsoleOutput terminalConsole{
    terminalLineGlyph,        terminalLineControl,  terminalBell,
    terminalEnterScreenPhase, terminalMaybeRepaint,
};

std::string upperCased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void showUsage() {
    setTextColour(14);
    consoleWrite("\r\nMirvo Version 3.0\r\n");
    consolePrint("Brought to you by Pellandor!     %s\r\n", makerPhone);
    consolePrint("CIS:                                  %s\r\n", makerAccount);
    setTextColour(15);
    consoleWrite("\nUsage: Mirvo <lookFor> <fileSpec> <writeToFile>\r\n");
    setTextColour(11);
    consoleWrite("\r\nExamples:\r\n\r\n");
    setTextColour(10);
    consoleWrite("Mirvo while *.c yourfile.txt\r\n");
    consoleWrite("Mirvo \"amount > 100\" *.prg yourfile.txt\r\n\r\n");
    setTextColour(15);
    consoleWrite(" ");
}

void refuseReportName() {
    consoleWrite("\a");
    setTextColour(15);
    setTextBackground(0);
    clearWindow();
    goTo(1, 1);
    consoleWrite("No way Jose~!!!!!!!!!!!!!!!!!!!!!!!!!!\r\n\r\n");
}

// The report keeps its whole records when a signal ends the run.
ReportFile* liveReport = nullptr;
void flushLiveReport() {
    if (liveReport != nullptr) liveReport->flush();
}

}  // namespace

void startUp(int argc, char** argv) {
    openClosedStandardDescriptors();
    installSignalHandlers();
    installOutOfMemoryHandler();
    terminalStart();
    setConsoleOutput(&terminalConsole);
    // The file code keeps the screen alive and lets signals act during long
    // reads through these.
    setKeepAliveHooks({terminalMaybeRepaint, signalPending, checkSignals});

    // A POSIX shell can pass an empty argument; an empty search text would
    // match every line, so it is refused like a wrong count.
    if (argc != 4 || argv[1][0] == '\0') {
        showUsage();
        endProcess();
    }

    static SearchState state;
    state.lookFor = upperCased(argv[1]);
    state.fileSpec = upperCased(argv[2]);
    state.writeToFile = upperCased(argv[3]);
    state.fileSpecAsTyped = argv[2];
    state.writeToFileAsTyped = argv[3];

    if (state.fileSpec == state.writeToFile) {
        refuseReportName();
        endProcess();
    }

    // The report is opened under the name as typed: this file system's names
    // are case-sensitive. Messages show the upper-cased name.
    switch (state.report.open(state.writeToFileAsTyped.c_str())) {
        case ReportOpenResult::opened:
            break;
        case ReportOpenResult::cannotOpen:
            consoleWrite("\a");
            consolePrint("UNABLE TO OPEN %s\r\n\r\n", state.writeToFile);
            endProcess();
        case ReportOpenResult::willNotOverwrite:
            // Not a report of ours: an unquoted pattern expanded by the shell
            // must not cost anyone a source file.
            consoleWrite("\a");
            consolePrint("WILL NOT OVERWRITE %s\r\n\r\n", state.writeToFile);
            endProcess();
    }
    liveReport = &state.report;
    setBeforeSignalDeath(flushLiveReport);

    runFlow(state);
}

}  // namespace mirvo
