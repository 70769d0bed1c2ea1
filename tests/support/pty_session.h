#pragma once
// Runs the real program for end-to-end tests.
//
// PtySession: the program in a pseudo-terminal of a chosen size; what it
// writes to the terminal is fed to a VtermScreen, keys are typed into it.
// runPlain: the program with no terminal at all, standard streams as pipes.
//
// Nothing here waits without a limit: every wait has a timeout (scaled up
// under sanitizers), and a destroyed session kills and reaps its process.

#include <termios.h>

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_screen.h"

namespace mirvo::test {

// How long a wait may take by default: a few seconds, more under sanitizers.
std::chrono::milliseconds defaultTimeout();

struct ExitStatus {
    bool exited = false;  // ended by exit(); code holds its status
    int code = -1;
    bool signalled = false;  // killed by a signal; signal holds its number
    int signal = 0;

    bool ended() const { return exited || signalled; }
    static ExitStatus exitCode(int code) { return {true, code, false, 0}; }
    static ExitStatus killedBy(int signal) { return {false, -1, true, signal}; }
    static ExitStatus fromWait(int waitStatus);
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
// Reads "exit 0", "signal 15" or "running" in test failure messages.
std::string describe(const ExitStatus& status);
void PrintTo(const ExitStatus& status, std::ostream* out);

enum class Input {
    kTerminal,  // standard input is the pseudo-terminal
    kPipe,      // a pipe fed by type(); closeInput() ends it
    kDevNull,   // /dev/null
    kClosed,    // descriptor 0 closed when the program starts
};

struct PtyOptions {
    std::vector<std::string> arguments;  // after the program's path
    std::string directory;               // working directory; empty: the test's
    // "NAME=value" entries over the test's own environment; "NAME" alone
    // removes the variable.
    std::vector<std::string> environment;
    int rows = 25;
    int columns = 80;
    Input input = Input::kTerminal;
    std::string outputFile;    // when set, standard output goes to this file
    bool closeOutput = false;  // descriptor 1 closed when the program starts
    bool closeError = false;   // descriptor 2 closed when the program starts
    // Fed to the screen before the program starts, as a shell prompt and the
    // typed command line would stand there.
    std::string preface;
    std::string program = MIRVO_BINARY;
    // Run as a shell runs a foreground job: the program in a process group of
    // its own, the terminal's foreground group, below a session leader that
    // waits for it and then ends as it did. Ctrl+Z (or SIGTSTP) then really
    // stops it, which it cannot as the leader of an orphaned group. pid() and
    // sendSignal() are the program's; status() is its end all the same.
    bool jobControl = false;
    // With jobControl: once the program stops, the leader takes the terminal
    // back as a shell does, so that the program, continued afterwards, is a
    // job in the background (as after `bg`, or `kill %1`, which sends
    // SIGCONT after its signal); handBackTerminal() then gives it back.
    bool shellTakesTerminalOnStop = false;
};

class PtySession {
  public:
    // Starts the program; TERM=xterm-256color unless the environment sets TERM.
    // A program that cannot be started ends with status 127.
    explicit PtySession(PtyOptions options);
    // Kills the program (SIGKILL) if it still runs and reaps it.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    VtermScreen& screen() { return screen_; }
    // Everything the program wrote to the terminal so far, as raw bytes.
    const std::string& output() const { return output_; }

    // Types keys: into the terminal, or into the pipe with Input::kPipe.
    void type(std::string_view keys);
    // Ends the piped input (Input::kPipe): the program reads end of file.
    void closeInput();

    // Reads the program's output until the predicate holds on the screen.
    // False when the timeout passes or the program ended without it holding.
    bool waitFor(const std::function<bool(const VtermScreen&)>& predicate,
                 std::chrono::milliseconds timeout = defaultTimeout());
    // waitFor some row's text containing the text.
    bool waitForText(std::string_view text, std::chrono::milliseconds timeout = defaultTimeout());
    // Reads the output until the program has ended and its output is drained.
    // False on timeout (the program still runs).
    bool waitForExit(std::chrono::milliseconds timeout = defaultTimeout());
    // Reads what output is there, without waiting.
    void pump() { pumpFor(std::chrono::milliseconds(0)); }

    ExitStatus status() const { return status_; }
    pid_t pid() const { return jobPid_ > 0 ? jobPid_ : pid_; }

    void sendSignal(int signal);
    // The terminal's foreground process group: with jobControl, the
    // program's (its pid) or the leader's.
    pid_t foregroundGroup() const;
    // With shellTakesTerminalOnStop: the leader gives the terminal back to
    // the program and sends it nothing, as a shell's fg of a job that runs
    // in the background does.
    void handBackTerminal();
    // Holds the program's output to the terminal, or lets it go on, as
    // Ctrl+S and Ctrl+Q do whatever the modes (tcflow on the terminal, in
    // effect when it returns): a write the program makes meanwhile waits.
    // False when it could not be done.
    bool holdOutput(bool held);
    // Sets the terminal's size (the kernel sends SIGWINCH) and the screen's.
    void resize(int rows, int columns);
    // The terminal's modes as the program left them (ECHO, ICANON ...); on
    // Linux the master reports the slave's modes, also after the program ended.
    termios terminalModes() const;
    // Sets the terminal's modes from outside, as another program on the same
    // terminal (a pager) would.
    void setTerminalModes(const termios& modes);

  private:
    // Reads available output for up to the given time; true when any came.
    bool pumpFor(std::chrono::milliseconds wait);
    void reap(bool block);
    bool drained() const;

    PtyOptions options_;
    VtermScreen screen_;
    std::string output_;
    int master_ = -1;
    int inputPipe_ = -1;
    pid_t pid_ = -1;
    pid_t jobPid_ = -1;  // with jobControl: the program, below the leader pid_
    ExitStatus status_;
    bool masterClosed_ = false;  // the master read end of file or EIO
};

struct PlainOptions {
    std::vector<std::string> arguments;
    std::string directory;
    std::vector<std::string> environment;  // as in PtyOptions
    std::string input;                     // written to standard input, which then ends
    bool inputClosed = false;              // descriptor 0 closed instead
    std::string program = MIRVO_BINARY;
};

struct PlainResult {
    std::string output;  // standard output, byte for byte
    std::string error;   // standard error
    ExitStatus status;   // killedBy(SIGKILL) with timedOut after the timeout
    bool timedOut = false;
};

// Runs the program in a new session without a controlling terminal, standard
// input, output and error being pipes.
PlainResult runPlain(PlainOptions options, std::chrono::milliseconds timeout = defaultTimeout());

}  // namespace mirvo::test
