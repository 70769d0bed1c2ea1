// The runner itself, with the shell as the program: the end-to-end tests rely
// on it to start, feed, resize, signal and reap a program and to read its
// terminal faithfully.

#include "support/pty_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace mirvo::test {
namespace {

// Runs the script as `/bin/sh -c`; a test changes further options on the returned value before it
// starts the session.
PtyOptions shell(std::string script) {
    PtyOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", std::move(script)};
    return options;
}

TEST(PtySessionTest, ShowsOutputInColourAndReportsTheExitCode) {
    PtySession session(shell("printf '\\033[31;44mhi\\033[0m'; echo \" $TERM\"; exit 3"));
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(3));
    EXPECT_EQ(session.screen().rowText(0), "hi xterm-256color");
    // Colours are compared in PC text order, not the escape codes' order: SGR 31 (red) reads as 4
    // and SGR 44 (blue) as 1. Column 2 is the space printed after the reset, hence the default
    // colour.
    EXPECT_EQ(session.screen().cell(0, 0).foreground, 4);
    EXPECT_EQ(session.screen().cell(0, 0).background, 1);
    EXPECT_EQ(session.screen().cell(0, 2).background, kDefaultColour);
    EXPECT_EQ(session.screen().cursor(), (VtermPosition{1, 0}));
}

TEST(PtySessionTest, PrefaceStandsAboveTheProgramsOutput) {
    PtyOptions options = shell("echo out");
    options.preface = "$ mirvo\r\n";
    PtySession session(options);
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.screen().rowText(0), "$ mirvo");
    EXPECT_EQ(session.screen().rowText(1), "out");
}

TEST(PtySessionTest, KeysReachTheProgramThroughTheTerminalOrAPipe) {
    {
        // Echo goes off before "ready" is printed, so once that word shows, the typed text cannot
        // be echoed onto row 1, where the reply is expected.
        PtySession session(shell("stty -echo; echo ready; read x; echo \"got $x\""));
        ASSERT_TRUE(session.waitForText("ready"));
        session.type("abc\r");
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.screen().rowText(1), "got abc");
        EXPECT_EQ(session.terminalModes().c_lflag & ECHO, 0U);
        EXPECT_NE(session.terminalModes().c_lflag & ICANON, 0U);
    }
    {
        PtyOptions options = shell("[ -t 0 ] || echo notty; cat");
        options.input = Input::kPipe;
        PtySession session(options);
        session.type("piped\n");
        // `cat` ends only at end of input, so the wait below would time out without this.
        session.closeInput();
        ASSERT_TRUE(session.waitForExit());
        // Six characters for each of the two lines, and one for the empty row after them: 6 + 6 +
        // 1 = 13.
        EXPECT_EQ(session.screen().text().substr(0, 13), "notty\npiped\n\n");
    }
}

TEST(PtySessionTest, ResizeSignalsTheProgram) {
    PtySession session(
        shell("trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.02; done"));
    // The trap is set before "ready", so the resize cannot come too early; SIGWINCH is ignored by
    // default and the loop would never end. The sleeps are short because the shell runs a trap
    // only between commands.
    ASSERT_TRUE(session.waitForText("ready"));
    session.resize(30, 100);
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.screen().rowText(1), "30 100");
    EXPECT_EQ(session.screen().rows(), 30);
}

TEST(PtySessionTest, SignalsAndTimeoutsEndTheWait) {
    // `exec` puts sleep in the shell's place, so the signal ends the very process whose status is
    // read.
    PtySession session(shell("echo ready; exec sleep 30"));
    ASSERT_TRUE(session.waitForText("ready"));
    // A wait that times out leaves the program running, to be signalled and waited for again
    // below.
    EXPECT_FALSE(session.waitForExit(std::chrono::milliseconds(100)));
    EXPECT_FALSE(session.waitForText("never", std::chrono::milliseconds(50)));
    session.sendSignal(SIGTERM);
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::killedBy(SIGTERM));
}

TEST(PtySessionTest, DescriptorsCanStartClosedOrRedirected) {
    // Its own name: the suite may run more than once at a time.
    const std::string file =
        ::testing::TempDir() + "pty_session_output." + std::to_string(::getpid()) + ".txt";
    // Standard output is the file, so "no-input" has to go through /dev/tty to reach the screen.
    // It is printed because `read` fails on the closed descriptor 0.
    PtyOptions options = shell(
        "echo to-file; { echo x >&2; } 2>/dev/null; read x <&0 2>/dev/null || echo no-input "
        ">/dev/tty");
    options.input = Input::kClosed;
    options.outputFile = file;
    PtySession session(options);
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.screen().rowText(0), "no-input");
    PlainOptions cat;
    cat.program = "/bin/cat";
    cat.arguments = {file};
    EXPECT_EQ(runPlain(cat).output, "to-file\n");
    std::remove(file.c_str());
}

TEST(RunPlainTest, PipesInputOutputAndErrorWithoutATerminal) {
    PlainOptions options;
    options.program = "/bin/sh";
    // The subshell confines the failed `exec` redirection, which would otherwise end the whole
    // script before `exit 4`. The input has no line feed, so "no-tty" follows "xyz" directly.
    options.arguments = {"-c",
                         "cat; echo err >&2; (exec 3</dev/tty) 2>/dev/null || echo no-tty; exit 4"};
    options.input = "xyz";
    options.environment = {"TERM"};
    const PlainResult result = runPlain(options);
    EXPECT_EQ(result.output, "xyzno-tty\n");
    EXPECT_EQ(result.error, "err\n");
    EXPECT_EQ(result.status, ExitStatus::exitCode(4));
    EXPECT_FALSE(result.timedOut);
}

TEST(RunPlainTest, EnvironmentChangesAndTimeout) {
    PlainOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "echo \"${TERM-unset} $A\"; exec sleep 30"};
    // A bare name unsets the variable, and the later of two values for A wins: "unset 2".
    options.environment = {"TERM", "A=1", "A=2"};
    // The line is echoed before the sleep, so output from before the timeout must still be
    // returned.
    const PlainResult result = runPlain(options, std::chrono::milliseconds(300));
    EXPECT_EQ(result.output, "unset 2\n");
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, ExitStatus::killedBy(SIGKILL));
}

}  // namespace
}  // namespace mirvo::test
