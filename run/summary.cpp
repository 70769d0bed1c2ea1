#include "run/summary.h"

#include "format/duration.h"
#include "format/group_digits.h"
#include "platform/terminal/process.h"
#include "platform/terminal/terminal.h"
#include "screen/console.h"
#include "screen/credits.h"
#include "screen/panel.h"

namespace mirvo {

void showSummary(const SearchState& state, std::int64_t startTime, std::int64_t endTime,
                 bool reportFailed) {
    setWindow(1, 1, 80, 25);
    paintPanel(19, 1, 22, 69, 0, 3, 0, 0, 1, 1, 0, ' ');
    showCredits();
    setTextColour(0);
    setTextBackground(3);

    // Each grouped number is printed before the next is formed: the builder
    // keeps one result only.
    goTo(3, 20);
    consolePrint("%s occurrence(s) of \"%s\" found.\r\n", groupDigits(state.matchesFound),
                 state.lookFor);
    goTo(3, 21);
    consolePrint("%s line(s) ", groupDigits(state.linesRead));
    consolePrint("in %s file(s) searched.\r\n", groupDigits(state.filesSearched));
    goTo(3, 22);
    // The report's name as typed: in capitals it would name another file.
    const std::string& reportName = state.writeToFileAsTyped;
    if (reportFailed) {
        consoleWrite("\a");
        consolePrint("UNABLE TO WRITE %s\r\n", reportName);
    } else {
        consolePrint("Output written to %s\r\n", reportName);
    }
    goTo(3, 23);
    consolePrint("Total time : %s", formatDuration(static_cast<double>(endTime - startTime)));

    // The counts, the report's name and the time: a terminal too narrow for
    // them gets them again below the screen.
    terminalKeepReadable(19, 22, 1);

    goTo(1, 25);
    setTextColour(15);
    setTextBackground(0);
    clearToLineEnd();
    goTo(3, 24);
    if (reportFailed) {
        // A report cut short is a failure a script must see.
        endProcessFailed(nameAndReason(reportName, systemReason(state.report.writeError())));
    }
    endProcess();
}

}  // namespace mirvo
