#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/files/unique_fd.h"
#include "platform/terminal/presenter.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_output.h"
#include "screen/cp437.h"
#include "screen/screen_buffer.h"

namespace mirvo {
namespace {

TerminalOutput screenOutput;    // the live screen: escape sequences and glyphs
TerminalOutput textOutput;      // plain text on standard output: plain mode, or beside /dev/tty
TerminalOutput questionOutput;  // plain mode: a prompt's question on standard input's terminal

enum class Destination { none, terminal, plain };
enum class Modes { user, echoOff, raw };

constexpr int unknown = -1;

struct Session {
    Destination destination = Destination::none;
    bool screenPhase = false;
    bool finished = false;
    // Screen phase on a terminal, not finished: the cheap test of
    // terminalMaybeRepaint.
    bool live = false;

    // Line phase.
    int lineAttribute = unknown;  // unknown: the terminal's default colours
    bool lineAtStart = true;

    // The terminal whose modes the program changes, and the user's modes.
    int modesFd = unknown;
    termios userModes{};
    bool haveUserModes = false;
    // The modes the terminal held when the program last set or read them.
    // Found otherwise, the terminal was taken over (a pager started on the
    // same terminal): from then on the program leaves its modes alone.
    termios lastModes{};
    // Echo is turned off for the whole screen phase only where the screen is
    // standard output; beside a pipe the modes change only while a key is
    // awaited, so a pager on the same terminal never saves them.
    bool echoOffOnScreen = true;
    Modes wantedModes = Modes::user;
    Modes appliedModes = Modes::user;
    int keyWaits = 0;   // nested terminalBeginKeyWait calls
    UniqueFd ownedTty;  // /dev/tty, when the session opened it
    // Given back to the shell for a stop, and not taken back yet: the
    // program was continued in the background (`bg`, or `kill %1`, which
    // continues it to act on its signal). The terminal is the shell's:
    // nothing is written to it, nor its modes set.
    bool givenBack = false;
};

Session state;
Presenter presenter;  // the screen phase's frames
bool exitHookRegistered = false;

bool sameModes(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag) {
        return false;
    }
    for (std::size_t i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) return false;
    }
    return true;
}

// Whether the terminal still holds the modes the program last saw; when it
// does not, the program gives the modes up for good.
bool modesStillOurs() {
    if (state.modesFd < 0 || !state.haveUserModes) return false;
    termios now{};
    if (::tcgetattr(state.modesFd, &now) == 0 && sameModes(now, state.lastModes)) return true;
    state.haveUserModes = false;
    return false;
}

void applyModes(Modes wanted) {
    state.wantedModes = wanted;
    if (state.appliedModes == wanted || !modesStillOurs()) return;
    termios modes = state.userModes;
    if (wanted != Modes::user) modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (wanted == Modes::raw) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN);
        modes.c_iflag &=
            ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP | INPCK);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
    }
    // TCSANOW: keys typed ahead stay queued for the next read.
    if (::tcsetattr(state.modesFd, TCSANOW, &modes) == 0) state.appliedModes = wanted;
    // As the terminal keeps them: it may not take every flag.
    if (::tcgetattr(state.modesFd, &state.lastModes) != 0) state.haveUserModes = false;
}

Modes phaseModes() {
    return state.screenPhase && state.echoOffOnScreen ? Modes::echoOff : Modes::user;
}

// The screen as 25 lines of text, trailing blanks dropped.
void appendScreenText(TerminalOutput& out) {
    for (int row = 0; row < screenRows; ++row) {
        int end = screenColumns;
        while (end > 0) {
            const std::uint8_t c = cellCharacter(screenCells()[row][end - 1]);
            if (c != ' ' && c != 0) break;
            --end;
        }
        for (int column = 0; column < end; ++column) {
            out.append(cp437Utf8(cellCharacter(screenCells()[row][column])));
        }
        out.append('\n');
    }
}

enum class Leaving { atConsoleCursor, belowScreen };

// As at exit, short of the final text: the session can carry on after it
// (a stop and a continue).
void restoreTerminal(Leaving leaving) {
    if (state.destination == Destination::terminal && !state.givenBack) {
        if (state.screenPhase) {
            presenter.drawFrame(screenOutput);
            if (leaving == Leaving::belowScreen) {
                presenter.appendLeavingBelowScreen(screenOutput);
            } else {
                presenter.appendLeavingCursor(screenOutput);
            }
            // The cursor left for the shell, colours reset: the next frame
            // draws everything.
            presenter.invalidate();
        } else {
            if (state.lineAttribute != unknown) screenOutput.append("\x1b[0m");
            state.lineAttribute = unknown;
            if (!state.lineAtStart) screenOutput.append("\r\n");
            state.lineAtStart = true;
        }
        screenOutput.flush();
    }
    textOutput.flush();
    if (!state.givenBack && modesStillOurs()) {
        // Keys typed during the run must not run as shell commands.
        ::tcflush(state.modesFd, TCIFLUSH);
        const Modes wanted = state.wantedModes;
        applyModes(Modes::user);
        state.wantedModes = wanted;
    }
}

// Whether the program's process group holds the terminal. One the shell
// has put in the background is stopped (SIGTTOU) as soon as it sets the
// terminal's modes, or writes to it where the terminal stops such writes.
bool inForeground() {
    const int fd = state.destination == Destination::terminal ? screenOutput.fd() : state.modesFd;
    if (fd < 0) return true;
    const pid_t group = ::tcgetpgrp(fd);
    return group == -1 || group == ::getpgrp();
}

void resetState() {
    state = Session{};
    presenter.reset();
    screenOutput.attach(unknown);
    textOutput.attach(unknown);
}

bool lineOutputOpen() {
    return state.destination != Destination::none && !state.screenPhase && !state.finished;
}

bool isDumbTerminal() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

}  // namespace

void terminalStart() {
    if (state.destination != Destination::none) return;
    const bool dumb = isDumbTerminal();
    const bool inputIsTerminal = ::isatty(0) == 1;
    if (!dumb && ::isatty(1) == 1) {
        state.destination = Destination::terminal;
        screenOutput.attach(1);
    } else if (!dumb && inputIsTerminal) {
        // Output goes to a file or pipe, but a user sits at the terminal.
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            state.destination = Destination::terminal;
            state.ownedTty = UniqueFd(tty);
            screenOutput.attach(tty);
            textOutput.attach(1);
        }
    }
    if (state.destination == Destination::none) {
        state.destination = Destination::plain;
        textOutput.attach(1);
    }

    if (inputIsTerminal) {
        state.modesFd = 0;
    } else if (state.destination == Destination::terminal) {
        state.modesFd = screenOutput.fd();
    } else if (::isatty(1) == 1) {
        state.modesFd = 1;
    }
    if (state.modesFd >= 0) state.haveUserModes = ::tcgetattr(state.modesFd, &state.userModes) == 0;
    state.lastModes = state.userModes;
    state.echoOffOnScreen = state.destination == Destination::terminal && !state.ownedTty.valid();
    if (state.destination == Destination::terminal) presenter.askSize(screenOutput.fd());
    presenter.startInterval();
    if (!exitHookRegistered) {
        exitHookRegistered = true;
        std::atexit(terminalFinish);
    }
}

void terminalKeepOffStandardOutput() {
    // Text is only ever on its way to standard output; whatever waits is
    // dropped with it.
    textOutput.attach(unknown);
}

void terminalLineGlyph(std::uint8_t code, std::uint8_t attribute) {
    if (!lineOutputOpen()) return;
    const std::string_view glyph = cp437Utf8(code);
    if (state.destination == Destination::terminal) {
        if (state.lineAttribute != attribute) {
            screenOutput.appendAttribute(state.lineAttribute, attribute);
            state.lineAttribute = attribute;
        }
        screenOutput.append(glyph);
    }
    if (textOutput.attached()) textOutput.append(glyph);
    state.lineAtStart = false;
}

void terminalLineControl(std::uint8_t control) {
    if (!lineOutputOpen()) return;
    const bool terminal = state.destination == Destination::terminal;
    switch (control) {
        case 7:
            // Plain text never rings.
            if (terminal) screenOutput.append('\a');
            break;
        case 8:
            if (terminal) screenOutput.append('\b');
            if (textOutput.attached()) textOutput.append('\b');
            break;
        case 10:
            if (terminal) {
                // A scroll fills the new line with the current background.
                if (state.lineAttribute != unknown) screenOutput.append("\x1b[0m");
                state.lineAttribute = unknown;
                screenOutput.append('\n');
                screenOutput.flush();
            }
            if (textOutput.attached()) {
                textOutput.append('\n');
                textOutput.flush();
            }
            state.lineAtStart = true;
            break;
        case 13:
            if (terminal) screenOutput.append('\r');
            if (textOutput.attached()) textOutput.append('\r');
            state.lineAtStart = true;
            break;
        default:
            break;
    }
}

void terminalEnterScreenPhase() {
    if (!lineOutputOpen()) return;
    screenOutput.flush();
    textOutput.flush();
    state.screenPhase = true;
    state.live = state.destination == Destination::terminal;
    presenter.invalidate();
    applyModes(Modes::echoOff);
}

bool terminalInScreenPhase() {
    return state.screenPhase;
}

void terminalBell() {
    if (state.destination != Destination::terminal || state.finished || state.givenBack) return;
    // It sounds with the next frame, or at once in the line phase's flow.
    screenOutput.append('\a');
    if (!state.screenPhase) screenOutput.flush();
}

void terminalMaybeRepaint() {
    if (state.givenBack) {
        // The shell may hand the terminal back with no continue (fg of a job
        // that runs in the background): looked for as often as a frame.
        if (!presenter.repaintDue()) return;
        presenter.startInterval();
        terminalTakenBack();
        return;
    }
    if (!state.live) return;
    if (!presenter.repaintDue()) return;
    terminalRepaint();
}

bool terminalTakenBack() {
    if (state.givenBack && inForeground()) terminalResume();
    return !state.givenBack;
}

bool terminalKeysReadable() {
    return state.modesFd != 0 || terminalTakenBack();
}

void terminalRepaint() {
    if (state.destination == Destination::none || state.finished || state.givenBack) return;
    if (state.live) {
        presenter.drawFrame(screenOutput);
        presenter.startInterval();
    } else {
        screenOutput.flush();
        textOutput.flush();
    }
}

void terminalFinish() {
    if (state.destination == Destination::none || state.finished) return;
    // The end is a safe point too: a signal that came too late for the last
    // one still ends the process as it asks.
    checkSignals();
    terminalTakenBack();
    restoreTerminal(Leaving::atConsoleCursor);
    if (state.destination == Destination::terminal && state.screenPhase && !state.givenBack) {
        presenter.appendClippedInformation(screenOutput);
        screenOutput.flush();
    }
    if (state.screenPhase && textOutput.attached()) appendScreenText(textOutput);
    textOutput.flush();
    state.finished = true;
    state.live = false;
}

void terminalKeepReadable(int top, int bottom, int left) {
    presenter.keepReadable(top, bottom, left);
}

void terminalBeginKeyWait() {
    if (state.destination == Destination::none || state.finished) return;
    screenOutput.flush();
    textOutput.flush();
    if (state.keyWaits++ > 0) return;
    // Raw only where the keys come from: standard input as a terminal.
    if (state.modesFd == 0) applyModes(Modes::raw);
}

void terminalEndKeyWait() {
    if (state.destination == Destination::none || state.finished) return;
    if (state.keyWaits > 0 && --state.keyWaits > 0) return;
    applyModes(phaseModes());
}

void terminalPlainQuestion(std::string_view question) {
    if (state.destination != Destination::plain || state.finished || ::isatty(0) != 1) return;
    // Standard input is the user's terminal; standard output may be a file
    // that must hold the final screen alone.
    TerminalOutput& out = questionOutput;
    out.attach(0);
    out.append(question);
    out.append("\r\n");
    out.flush();
    out.attach(unknown);
}

void terminalNoteResize() {
    presenter.noteResize();
}

void terminalSuspend() {
    if (state.destination == Destination::none || state.finished || state.givenBack) return;
    restoreTerminal(Leaving::belowScreen);
}

void terminalFailure(std::string_view message) {
    if (state.destination == Destination::none || state.finished) return;
    const bool freshLine = state.lineAtStart;
    terminalTakenBack();
    restoreTerminal(Leaving::belowScreen);
    if (state.destination == Destination::terminal && !state.givenBack) {
        screenOutput.append('\a');
        screenOutput.append(message);
        screenOutput.append("\r\n");
        screenOutput.flush();
    }
    if (textOutput.attached()) {
        if (state.screenPhase) {
            appendScreenText(textOutput);
        } else if (!freshLine) {
            textOutput.append("\r\n");
        }
        textOutput.append(message);
        textOutput.append(state.screenPhase ? "\n" : "\r\n");
        textOutput.flush();
    }
    state.finished = true;
    state.live = false;
}

void terminalResume() {
    if (state.destination == Destination::none || state.finished) return;
    // Continued in the background: the terminal is taken back once the
    // program is in the foreground again (terminalTakenBack), not before.
    if (!inForeground()) {
        state.givenBack = true;
        state.live = false;
        return;
    }
    if (state.givenBack) {
        state.givenBack = false;
        state.live = state.screenPhase && state.destination == Destination::terminal;
    }
    // The modes the shell gives back are the user's from now on.
    if (state.modesFd >= 0 && ::tcgetattr(state.modesFd, &state.userModes) == 0) {
        state.haveUserModes = true;
        state.lastModes = state.userModes;
        state.appliedModes = Modes::user;
    }
    applyModes(state.wantedModes);
    presenter.invalidate();
    terminalRepaint();
}

void terminalEmergencyRestore() {
    // A job in the background leaves the terminal, the shell's, as it is
    // (inForeground asks tcgetpgrp and getpgrp, async-signal-safe too).
    if (!inForeground()) return;
    // Only async-signal-safe calls, on state that is set before any signal
    // handler can run and not changed after.
    // Only while the terminal holds the program's modes (tcgetattr is
    // async-signal-safe too).
    termios now{};
    if (state.modesFd >= 0 && state.haveUserModes && ::tcgetattr(state.modesFd, &now) == 0 &&
        sameModes(now, state.lastModes)) {
        ::tcsetattr(state.modesFd, TCSANOW, &state.userModes);
    }
    if (state.destination != Destination::terminal || state.finished) return;
    const int fd = screenOutput.fd();
    // In the screen phase the shell's prompt goes below the screen (or to the
    // last row of a shorter terminal, on a fresh line).
    static constexpr std::string_view lineReset = "\x1b[0m\x1b[?25h\r\n";
    static constexpr std::string_view screenReset = "\x1b[0m\x1b[25;1H\r\n\x1b[?25h";
    const std::string_view reset = state.screenPhase ? screenReset : lineReset;
    // A terminal stopped by Ctrl+S, or a reader that went away, must not
    // hold the process: write without blocking, then put the flags back.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return;
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    [[maybe_unused]] const ssize_t written = ::write(fd, reset.data(), reset.size());
    ::fcntl(fd, F_SETFL, flags);
}

void terminalStartForTest(int fd, int rows, int columns) {
    resetState();
    state.destination = Destination::terminal;
    screenOutput.attach(fd);
    presenter.fixSize(rows, columns);
    presenter.startInterval();
}

void terminalStartPlainForTest(int fd) {
    resetState();
    state.destination = Destination::plain;
    textOutput.attach(fd);
}

void terminalResizeForTest(int rows, int columns) {
    presenter.fixSize(rows, columns);
    terminalNoteResize();
}

void terminalStopForTest() {
    resetState();
}

}  // namespace mirvo
