#include "platform/terminal/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/terminal.h"
#include "screen/screen_buffer.h"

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
void startChild(int fd, int rows = 25) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    installSignalHandlers();
    setBeforeSignalDeath(reportHook);
    terminalStartForTest(fd, rows, 80);
    terminalEnterScreenPhase();
}

// Raises the signal, which stays pending until the safe point.
void signalAtASafePoint(int fd, int signal, int rows) {
    startChild(fd, rows);
    screenCells()[0][0] = makeCell('#', 0x1E);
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
    const struct {
        int rows;
        const char* leaving;
    } terminals[] = {
        {25, "\x1b[0m\x1b[25;1H\r\n\x1b[?25h"},
        {20, "\x1b[0m\x1b[20;1H\r\n\x1b[?25h"},  // the last row the terminal has
    };
    for (const auto& terminal : terminals) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", rows " +
                         std::to_string(terminal.rows));
            EXPECT_EXIT(signalAtASafePoint(fd_, signal, terminal.rows),
                        testing::KilledBySignal(signal), "whole records kept");
            const std::string written = contentOf(fd_);
            // The last frame, then, wherever the console cursor was, the
            // cursor to column 1 of the last visible row and a line end:
            // attributes reset, cursor shown, nothing after it.
            EXPECT_NE(written.find("#"), std::string::npos);
            EXPECT_TRUE(written.ends_with(terminal.leaving)) << testing::PrintToString(written);
            ASSERT_EQ(::ftruncate(fd_, 0), 0);
            ::lseek(fd_, 0, SEEK_SET);
        }
    }
}

// Allocations that cannot succeed whatever the limits (more than the address
// space holds). Sanitizers stop on them before any new-handler runs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Where the allocations go, so that the compiler cannot leave them out.
char* volatile allocated = nullptr;

char* allocateTooMuch() {
    volatile std::size_t huge = std::size_t{1} << 62;
    allocated = new char[huge];
    return allocated;
}

bool badAllocOnAnotherThread() {
    bool caught = false;
    std::thread other([&caught] {
        try {
            allocateTooMuch();
        } catch (const std::bad_alloc&) {
            caught = true;
        }
    });
    other.join();
    return caught;
}

TEST_F(SignalsDeathTest, RunningOutOfMemoryEndsWithTheRecordsKeptAndStatusOne) {
    if (kSanitized) GTEST_SKIP() << "sanitizers stop on an impossible allocation themselves";
    const std::string leaving = "\x1b[0m\x1b[20;1H\r\n\x1b[?25h\aOUT OF MEMORY\r\n";
    // On the main thread: at once, wherever it was.
    EXPECT_EXIT(
        {
            startChild(fd_, 20);
            installOutOfMemoryHandler();
            screenCursor.row = 3;
            screenCursor.column = 4;
            char* lost = allocateTooMuch();
            std::_Exit(lost == nullptr ? 17 : 18);
        },
        testing::ExitedWithCode(1), "whole records kept");
    EXPECT_TRUE(contentOf(fd_).ends_with(leaving)) << testing::PrintToString(contentOf(fd_));
    ASSERT_EQ(::ftruncate(fd_, 0), 0);

    // On another thread: that thread gets std::bad_alloc, the main thread
    // ends the process at its next safe point.
    EXPECT_EXIT(
        {
            startChild(fd_, 20);
            installOutOfMemoryHandler();
            if (!badAllocOnAnotherThread() || !signalPending()) std::_Exit(19);
            checkSignals();
            std::_Exit(20);
        },
        testing::ExitedWithCode(1), "whole records kept");
    EXPECT_TRUE(contentOf(fd_).ends_with(leaving)) << testing::PrintToString(contentOf(fd_));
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

// Stops and continues that come before the program acts on them (a job
// runner's `kill -TSTP; kill -CONT`, a fg racing Ctrl+Z): a stop that a
// continue followed is dropped, as the kernel drops a stop signal pending
// when a continue comes; a stop after the last continue stops the process.
// The process that gets them is one of its own group below the child, so
// that the stop really stops it and the child sees it (and continues it).
int stopsOf(int fd, const std::vector<int>& arriving) {
    const pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        startChild(fd);
        for (int signal : arriving)
            ::raise(signal);
        checkSignals();
        std::_Exit(signalPending() ? 31 : 0);
    }
    if (job < 0) return 32;
    int stops = 0;
    for (;;) {
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job) return 33;
        if (WIFSTOPPED(status)) {
            ++stops;
            ::kill(job, SIGCONT);
            continue;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? stops : 34;
    }
}

TEST_F(SignalsDeathTest, AStopThatAContinueFollowedIsDropped) {
    const struct {
        const char* what;
        std::vector<int> arriving;
        int stops;
    } cases[] = {
        {"a stop", {SIGTSTP}, 1},
        {"a stop, a continue", {SIGTSTP, SIGCONT}, 0},
        {"two stops, a continue", {SIGTSTP, SIGTSTP, SIGCONT}, 0},
        {"a continue, a stop", {SIGCONT, SIGTSTP}, 1},
        {"a stop, a continue, a stop", {SIGTSTP, SIGCONT, SIGTSTP}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(std::_Exit(stopsOf(fd_, c.arriving)), testing::ExitedWithCode(c.stops), "");
    }
}

// A fault in the program gives the terminal back at once, then ends the
// process as the fault would have (killed by it; under a sanitizer, after its
// report, which ends the process itself).
TEST_F(SignalsDeathTest, AFaultRestoresTheTerminalAndEndsAsTheFaultWould) {
    const struct {
        const char* what;
        int signal;
        void (*fault)();
    } faults[] = {
        {"a bad address", SIGSEGV,
         [] {
             // A page no access is allowed to: a real fault, which no
             // sanitizer's check of a null pointer stops before.
             void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
         }},
        {"an abort", SIGABRT, [] { std::abort(); }},
        {"a bus error sent by another process", SIGBUS, [] { ::kill(::getpid(), SIGBUS); }},
        {"an arithmetic fault raised", SIGFPE, [] { ::raise(SIGFPE); }},
        {"an illegal instruction", SIGILL, [] { ::raise(SIGILL); }},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        const int signal = fault.signal;
        EXPECT_EXIT(
            {
                startChild(fd_);
                screenCells()[0][0] = makeCell('#', 0x1E);
                fault.fault();
                std::_Exit(17);
            },
            [signal](int status) {
                if (WIFSIGNALED(status)) return WTERMSIG(status) == signal;
                return kSanitized && WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
                       WEXITSTATUS(status) != 17;
            },
            "");
        // The modes given back, attributes reset, the cursor shown below the
        // screen.
        EXPECT_TRUE(contentOf(fd_).ends_with("\x1b[0m\x1b[25;1H\r\n\x1b[?25h"))
            << testing::PrintToString(contentOf(fd_));
        ASSERT_EQ(::ftruncate(fd_, 0), 0);
        ::lseek(fd_, 0, SEEK_SET);
    }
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
