#include "run/startup.h"

#include <string>
#include <string_view>

#include "platform/files/descriptor_budget.h"
#include "platform/files/file_system.h"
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

// The usage screen: its command and examples as they run in a shell here.
void showUsage() {
    setTextColour(14);
    consoleWrite("\r\nMirvo Version 3.0\r\n");
    consolePrint("Brought to you by Pellandor!     %s\r\n", makerPhone);
    consolePrint("CIS:                                  %s\r\n", makerAccount);
    setTextColour(15);
    consoleWrite("\nUsage: mirvo <lookFor> <fileSpec> <writeToFile>\r\n");
    setTextColour(11);
    consoleWrite("\r\nExamples:\r\n\r\n");
    setTextColour(10);
    consoleWrite("mirvo while '*.c' yourfile.txt\r\n");
    consoleWrite("mirvo \"amount > 100\" '*.prg' yourfile.txt\r\n\r\n");
    setTextColour(15);
    consoleWrite(" ");
}

std::string_view keptReason(KeptBecause why) {
    switch (why) {
        case KeptBecause::notAReport:
            break;
        case KeptBecause::unreadable:
            return "cannot be read to be judged; left as it is";
        case KeptBecause::planted:
            return "another user's, in a shared directory; left as it is";
        case KeptBecause::notAFile:
            return "not a regular file; left as it is";
        case KeptBecause::kernelFile:
            return "a kernel file; left as it is";
    }
    return "not a mirvo report; left as it is";
}

// Every descriptor a search uses besides the standard three, the program's
// own included, fits in these: a limit of twelve open files when nothing but
// the standard three is open at start.
constexpr long descriptorsNeeded = 9;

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

void startUp(int argc, char** argv, FileSystem& fs) {
    openClosedStandardDescriptors();
    // Counted before the program opens any of its own. Descriptors open
    // already (a shell's, a multiplexer's) take their share of the limit:
    // the program holds no more than those left.
    const long freeAtStart = freeDescriptors(static_cast<long>(descriptorsWorthCounting));
    budgetFromFreeDescriptors(static_cast<std::size_t>(freeAtStart));
    installSignalHandlers();
    installOutOfMemoryHandler();
    terminalStart();
    setConsoleOutput(&terminalConsole);
    // The file code keeps the screen alive and lets signals act during long
    // reads through these.
    setKeepAliveHooks({terminalMaybeRepaint, signalPending, checkSignals});

    // Asked for alone, help and the version are answers, not failures. Any
    // other argument starting with '-' is a search text like any other.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        showUsage();
        endProcess();
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        writeStandardOutput("mirvo 3.0\n");
        endProcess();
    }
    if (argc != 4) {
        showUsage();
        endProcessFailed("3 arguments expected (lookFor fileSpec writeToFile), " +
                         std::to_string(argc - 1) + " given");
    }
    // A POSIX shell can pass an empty argument; an empty search text would
    // match every line, so it is refused like a wrong count.
    if (argv[1][0] == '\0') {
        showUsage();
        endProcessFailed("the text to look for is empty");
    }

    static SearchState state;
    state.lookFor = upperCased(argv[1]);
    state.fileSpec = upperCased(argv[2]);
    state.fileSpecAsTyped = argv[2];
    state.writeToFileAsTyped = argv[3];
    const std::string& reportName = state.writeToFileAsTyped;

    if (state.fileSpec == upperCased(reportName)) {
        refuseReportName();
        endProcessFailed(nameAndReason(reportName, "the report would be named like the pattern"));
    }

    // A search short of descriptors would lose files without a word.
    if (freeAtStart < descriptorsNeeded) {
        std::string reason = std::to_string(freeAtStart) + " file descriptors free, " +
                             std::to_string(descriptorsNeeded) + " needed";
        if (const long long limit = descriptorLimit(); limit >= 0) {
            reason += " (the limit is " + std::to_string(limit) + ": ulimit -n)";
        }
        endProcessFailed(reason);
    }

    // The report is opened, and named in every message, as typed: this file
    // system's names are case-sensitive.
    switch (state.report.open(fs, reportName.c_str())) {
        case ReportOpenResult::opened:
            break;
        case ReportOpenResult::cannotOpen:
            consoleWrite("\a");
            consolePrint("UNABLE TO OPEN %s\r\n\r\n", reportName);
            endProcessFailed(nameAndReason(reportName, systemReason(state.report.openError())));
        case ReportOpenResult::willNotOverwrite:
            // Not a report of ours: an unquoted pattern expanded by the shell
            // must not cost anyone a source file.
            consoleWrite("\a");
            consolePrint("WILL NOT OVERWRITE %s\r\n\r\n", reportName);
            endProcessFailed(nameAndReason(reportName, keptReason(state.report.keptBecause())));
    }
    // The shell's `> found.txt` left an empty file, taken as the report:
    // the screen's text written to standard output would go over its records.
    if (state.report.isStandardOutput()) terminalKeepOffStandardOutput();
    liveReport = &state.report;
    setBeforeSignalDeath(flushLiveReport);

    runFlow(state, fs);
}

}  // namespace mirvo
