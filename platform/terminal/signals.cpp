#include "platform/terminal/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

#include "platform/terminal/terminal.h"

namespace mirvo {
namespace {

// Set by the handlers, taken by checkSignals().
volatile std::sig_atomic_t pendingTermination = 0;  // the signal's number
volatile std::sig_atomic_t pendingResize = 0;
// checkSignals() is on its way to dying: later signals change nothing.
volatile std::sig_atomic_t dying = 0;
// Stops and continues are numbered in the order they come, from one count,
// so that checkSignals() knows which came last: a stop that a continue
// followed before the program acted on it is dropped, as the kernel drops a
// stop signal still pending when a continue comes (`kill -TSTP; kill -CONT`,
// or fg just after Ctrl+Z). Stopping afterwards would leave the process
// stopped with nothing to continue it.
std::atomic<std::uint32_t> arrivals{0};
std::atomic<std::uint32_t> lastStop{0};
std::atomic<std::uint32_t> lastContinue{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "handlers use these");
// The last of each that checkSignals() has acted on (the main thread's).
std::uint32_t stopTaken = 0;
std::uint32_t continueTaken = 0;

// Whether arrival `a` came after arrival `b` (the count may wrap).
bool cameAfter(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) > 0;
}

void noteArrival(std::atomic<std::uint32_t>& last) {
    last.store(arrivals.fetch_add(1) + 1);
}

void (*beforeDeath)() = nullptr;

// Memory kept back for the end when memory runs out: released first, it
// leaves room for the stack and for whatever the system needs to end well.
constexpr std::size_t memoryReserveSize = 256 * 1024;
std::atomic<char*> memoryReserve{nullptr};
pthread_t mainThread;
// Another thread ran out of memory; the main thread ends the process.
std::atomic<bool> pendingOutOfMemory{false};

// The self-pipe: a handler writes a byte, so that a poll() that began just
// after checkSignals() looked still wakes up.
int wakeRead = -1;
int wakeWrite = -1;

void wake() {
    const int savedErrno = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    errno = savedErrno;
}

void drainWake() {
    char bytes[64];
    while (wakeRead >= 0 && ::read(wakeRead, bytes, sizeof bytes) > 0) {
    }
}

// SIGXCPU: a CPU time limit, ended like a SIGTERM rather than mid-record.
constexpr int terminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

// Async-signal-safe: the default action of the signal, as a shell expects to
// see it (killed by SIGINT, not an exit status).
[[noreturn]] void dieOf(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

void onTermination(int signalNumber) {
    if (dying != 0) return;
    if (pendingTermination != 0) {
        // The first one was never acted on: the program is stuck somewhere
        // without a safe point (a stalled write, a hung file system). End it
        // here with what a handler may do; the report keeps what reached it.
        dying = 1;
        terminalEmergencyRestore();
        dieOf(signalNumber);
    }
    pendingTermination = signalNumber;
    wake();
}

// A fault in the program (a bad address, an abort): it cannot go on, but the
// terminal is given back before it dies. The signal's earlier action (the
// default, or a sanitizer's report) then takes it: a fault that the
// instruction makes is made again once the handler returns, one sent by a
// process is raised again.
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction beforeFatal[std::size(fatalSignals)];

void onFatal(int signalNumber, siginfo_t* info, void*) {
    const int savedErrno = errno;
    dying = 1;
    terminalEmergencyRestore();
    for (std::size_t i = 0; i < std::size(fatalSignals); ++i) {
        if (fatalSignals[i] == signalNumber) ::sigaction(signalNumber, &beforeFatal[i], nullptr);
    }
    // Blocked while this handler runs: it comes once the handler returns.
    if (info == nullptr || info->si_code <= 0) ::raise(signalNumber);
    errno = savedErrno;
}

void installFatal() {
    // A stack that overflows still leaves the handler a stack to run on.
    static char alternateStack[64 * 1024];
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t own{};
        own.ss_sp = alternateStack;
        own.ss_size = sizeof alternateStack;
        ::sigaltstack(&own, nullptr);
    }
    for (std::size_t i = 0; i < std::size(fatalSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFatal;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(fatalSignals[i], &action, &beforeFatal[i]);
    }
}

void onStop(int) {
    noteArrival(lastStop);
    wake();
}

void onContinue(int) {
    noteArrival(lastContinue);
    terminalNoteResize();
    wake();
}

void onResize(int) {
    pendingResize = 1;
    terminalNoteResize();
    wake();
}

void install(int signalNumber, void (*handler)(int), bool keepIgnored) {
    struct sigaction action {};
    action.sa_handler = handler;
    // Handlers never interrupt one another.
    sigemptyset(&action.sa_mask);
    for (int s : terminatingSignals)
        sigaddset(&action.sa_mask, s);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    sigaddset(&action.sa_mask, SIGWINCH);
    // Reads and writes of files go on; the key wait's poll() is interrupted
    // all the same.
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    ::sigaction(signalNumber, nullptr, &previous);
    // A signal ignored by whoever started us (nohup, a background job of a
    // script) stays ignored.
    if (keepIgnored && previous.sa_handler == SIG_IGN) return;
    ::sigaction(signalNumber, &action, nullptr);
}

// Stops the process as SIGTSTP's default action would; returns after SIGCONT.
void stopNow() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &action, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

void releaseMemoryReserve() {
    delete[] memoryReserve.exchange(nullptr);
}

void onOutOfMemory() {
    releaseMemoryReserve();
    if (::pthread_equal(::pthread_self(), mainThread) != 0) endOutOfMemory();
    pendingOutOfMemory.store(true);
    wake();
    throw std::bad_alloc();
}

void actOnSignals() {
    if (pendingOutOfMemory.load()) endOutOfMemory();
    if (const int signalNumber = pendingTermination; signalNumber != 0) {
        dying = 1;
        if (beforeDeath != nullptr) beforeDeath();
        terminalSuspend();
        dieOf(signalNumber);
    }
    if (const std::uint32_t stop = lastStop.load(); stop != stopTaken) {
        stopTaken = stop;
        // A continue since the stop cancels it, before the terminal is given
        // back or while it is (writing to a slow terminal takes a while);
        // the continue then takes the terminal back below, as any does. Only
        // one that comes between the last look and the stop itself still
        // finds the process stopping.
        if (!cameAfter(lastContinue.load(), stop)) {
            terminalSuspend();
            if (!cameAfter(lastContinue.load(), stop)) {
                stopNow();
                continueTaken = lastContinue.load();
                terminalResume();
            }
        }
    }
    if (const std::uint32_t resumed = lastContinue.load(); resumed != continueTaken) {
        continueTaken = resumed;
        terminalResume();
    }
    if (pendingResize != 0) {
        pendingResize = 0;
        terminalRepaint();
    }
}

}  // namespace

void installSignalHandlers() {
    if (wakeRead < 0) {
        int ends[2];
        if (::pipe(ends) == 0) {
            for (int fd : ends) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
            wakeRead = ends[0];
            wakeWrite = ends[1];
        }
    }
    for (int s : terminatingSignals)
        install(s, onTermination, true);
    install(SIGTSTP, onStop, true);
    install(SIGCONT, onContinue, false);
    install(SIGWINCH, onResize, false);
    ::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a write fail (EFBIG) like a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    installFatal();
}

void checkSignals() {
    drainWake();
    // What arrives while one signal is acted on (a stop during a repaint) is
    // acted on too before the caller waits again.
    while (signalPending())
        actOnSignals();
}

bool signalPending() {
    return pendingTermination != 0 || lastStop.load() != stopTaken ||
           lastContinue.load() != continueTaken || pendingResize != 0 ||
           pendingOutOfMemory.load(std::memory_order_relaxed);
}

void setBeforeSignalDeath(void (*hook)()) {
    beforeDeath = hook;
}

int signalWakeDescriptor() {
    return wakeRead;
}

void installOutOfMemoryHandler() {
    mainThread = ::pthread_self();
    if (memoryReserve.load() == nullptr) memoryReserve.store(new char[memoryReserveSize]);
    std::set_new_handler(onOutOfMemory);
}

void endOutOfMemory() {
    releaseMemoryReserve();
    // Signals that come now change nothing: this is the end already.
    dying = 1;
    if (beforeDeath != nullptr) beforeDeath();
    terminalFailure("OUT OF MEMORY");
    // The reason on standard error too, as after every failure; nothing
    // allocated.
    static constexpr char reason[] = "mirvo: out of memory\n";
    [[maybe_unused]] const ssize_t written = ::write(2, reason, sizeof reason - 1);
    ::_exit(1);
}

}  // namespace mirvo
