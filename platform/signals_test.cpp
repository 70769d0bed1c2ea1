#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/screen_buffer.h"
#include "platform/terminal.h"

namespace mirvo {
namespace {

// Every case runs in a child process (a death test): the handlers and the
// deaths must not touch the test runner itself.

void reportHook() {
    std::fputs("whole records kept\n", stderr);
    std::fflush(stderr);
}

// A child on its way: handlers installed, the screen phase on a terminal that
// is a memory file the parent reads afterwards.
void startChild(int fd) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    installSignalHandlers();
    setBeforeSignalDeath(reportHook);
    terminalStartForTest(fd, 25, 80);
    terminalEnterScreenPhase();
}

// Raises the signal, which stays pending until the safe point.
void signalAtASafePoint(int fd, int signal) {
    startChild(fd);
    screenCells[0][0] = makeCell('#', 0x1E);
    screenCursor = {3, 4};
    ::raise(signal);
    if (!signalPending()) std::_Exit(10);
    checkSignals();
    std::_Exit(11);
}

std::string contentOf(int fd) {
    std::string bytes;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

class SignalsDeathTest : public testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        fd_ = ::memfd_create("terminal", 0);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { ::close(fd_); }
    int fd_ = -1;
};

TEST_F(SignalsDeathTest, TerminatingSignalRunsTheHookRestoresTheTerminalAndKills) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EXIT(signalAtASafePoint(fd_, signal), testing::KilledBySignal(signal),
                    "whole records kept");
        const std::string written = contentOf(fd_);
        // The last frame, then the cursor as at exit: below the console
        // cursor's row, attributes reset, cursor shown.
        EXPECT_NE(written.find("#"), std::string::npos);
        EXPECT_NE(written.find("\x1b[0m\x1b[4;5H\r\n\x1b[?25h"), std::string::npos);
        ASSERT_EQ(::ftruncate(fd_, 0), 0);
        ::lseek(fd_, 0, SEEK_SET);
    }
}

TEST_F(SignalsDeathTest, ASecondSignalEndsAStuckProcessAtOnce) {
    EXPECT_EXIT(
        {
            startChild(fd_);
            ::raise(SIGTERM);
            // No safe point comes; the user insists.
            ::raise(SIGINT);
            std::_Exit(12);
        },
        testing::KilledBySignal(SIGINT), "^$");
    // Attributes reset, the cursor shown below the screen.
    EXPECT_EQ(contentOf(fd_), "\x1b[0m\x1b[25;1H\r\n\x1b[?25h");
}

TEST_F(SignalsDeathTest, IgnoredSignalsStayIgnoredAndSigpipeIsIgnored) {
    EXPECT_EXIT(
        {
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGHUP, SIG_IGN);
            startChild(fd_);
            ::raise(SIGINT);
            ::raise(SIGHUP);
            ::raise(SIGPIPE);
            if (signalPending()) std::_Exit(13);
            checkSignals();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(SignalsDeathTest, ResizeIsPendingUntilCheckedThenRepaintsInFull) {
    EXPECT_EXIT(
        {
            startChild(fd_);
            terminalRepaint();
            const off_t before = ::lseek(fd_, 0, SEEK_END);
            ::raise(SIGWINCH);
            if (!signalPending()) std::_Exit(14);
            checkSignals();
            if (signalPending()) std::_Exit(15);
            // A full repaint clears the terminal first.
            const std::string after = contentOf(fd_).substr(static_cast<std::size_t>(before));
            std::_Exit(after.find("\x1b[2J") != std::string::npos ? 0 : 16);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(SignalsDeathTest, TheEndOfTheProcessActsOnALateSignal) {
    EXPECT_EXIT(
        {
            startChild(fd_);
            ::raise(SIGTERM);
            terminalFinish();
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "whole records kept");
}

}  // namespace
}  // namespace mirvo
