/*
 * Starts a program either on a pseudo-terminal or on three pipes, and gathers what it writes and
 * how it ends. A PtySession forks in its constructor; after that no thread works in the
 * background, so output moves only while the caller is in a call that reaches pumpFor. That method
 * feeds each chunk it reads to both output_ and screen_, and sends the screen's replies back. reap
 * records the program's end in status_, which guards later signals and waits. runPlain does the
 * whole run in one call, under one deadline for streams and exit.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ostream>

#include "support/descriptors.h"

extern char** environ;

namespace mirvo::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kTimeoutScale = 6;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor that lacks __has_feature could not parse its call in
// the same condition as the defined() check.
constexpr int kTimeoutScale = 6;
#else
constexpr int kTimeoutScale = 1;
#endif
#else
constexpr int kTimeoutScale = 1;
#endif

// A list of texts with the char* array that execve wants, built before fork
// so that the child only calls async-signal-safe functions.
class CStrings {
  public:
    // Pointers are taken only once the strings sit in their final place. They point into texts_,
    // so the object must outlive the execve call, and a copy of it would still point into the
    // original's strings.
    explicit CStrings(std::vector<std::string> texts) : texts_(std::move(texts)) {
        for (std::string& text : texts_)
            pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// An entry without '=' is a name as a whole, since find then returns npos: "TERM=dumb" and "TERM"
// both give "TERM". The result views the entry's own characters.
std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The test's environment with the given entries put over it; TERM defaults to
// xterm-256color when given one.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes,
                                         std::string_view defaultTerm) {
    // The default goes in first so that a TERM from the caller comes later and wins: with
    // "TERM=dumb" the list is the default, then "TERM=dumb". The inherited TERM is dropped, the
    // default is added, and "TERM=dumb" then erases and replaces it.
    std::vector<std::string> overrides;
    if (!defaultTerm.empty()) overrides.push_back("TERM=" + std::string(defaultTerm));
    overrides.insert(overrides.end(), changes.begin(), changes.end());
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = nameOf(*entry);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const std::string& o) { return nameOf(o) == name; });
        if (!replaced) result.emplace_back(*entry);
    }
    for (const std::string& entry : overrides) {
        const std::string_view name = nameOf(entry);
        // The inherited variable was already left out by the loop above, so nothing is left to
        // add.
        if (entry.find('=') == std::string::npos) continue;  // a removal
        // A later entry for the same name wins.
        std::erase_if(result, [&](const std::string& e) { return nameOf(e) == name; });
        result.push_back(entry);
    }
    return result;
}

std::vector<std::string> argumentsWith(const std::string& program,
                                       const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// A write to a program's ended input must fail with EPIPE, not end the tests.
void ignoreSigpipe() {
    // The disposition holds for the whole test process and stays set. Ignored signals also survive
    // execve, which is why the child undoes this in resetSignalsInChild.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

// In the child: the program starts with the signal dispositions and mask a
// shell would give it, whatever the test process changed.
void resetSignalsInChild() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal :
         {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTOU, SIGWINCH, SIGCHLD}) {
        sigaction(signal, &action, nullptr);
    }
    // The signal mask is inherited through fork and execve too, so a signal the test had blocked
    // would never reach the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void execInChild(const std::string& directory, const char* program, char* const* argv,
                              char* const* envp) {
    resetSignalsInChild();
    // The program starts with its three standard descriptors only, whatever
    // the test runner inherited from its shell.
    closeInheritedDescriptors();
    // The directory changes before execve, so a relative program path is resolved from the new
    // directory; PATH is not searched. Failure ends in _exit, not exit, so that the child does not
    // run the test's exit handlers or flush its copied buffers.
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
    execve(program, argv, envp);
    _exit(127);
}

// In the child that forkpty made the session leader, with the terminal as
// `tty`: forks the job, which returns into its own process group in the
// terminal's foreground; the leader sends the job's pid down `pidPipe`,
// waits for it and ends as it ended. Only async-signal-safe calls.
// The leader's: the job a SIGUSR1 hands the terminal back to.
int leaderTty = -1;
pid_t leaderJob = -1;

// The signal can interrupt the leader between a failed waitpid and its look at errno, so errno is
// put back as it was.
void handTerminalToJob(int) {
    const int saved = errno;
    tcsetpgrp(leaderTty, leaderJob);
    errno = saved;
}

// Forks once more below the session leader. Only the job returns from here, to go on to execve;
// the leader stays in the wait loop and leaves through _exit or a signal. The caller must have
// reset the signals first: with SIGCHLD ignored, waitpid would lose the job's status.
void forkForegroundJob(int tty, int pidPipe, bool takeTerminalOnStop) {
    const pid_t job = fork();
    if (job == 0) {
        // Both sides call setpgid, here and in the leader, so the group exists whichever of the
        // two runs first. The ignored SIGTTOU below does not reach the program, as execInChild
        // resets it.
        setpgid(0, 0);
        // A background group may not take the terminal without this.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(tty, getpid());
        close(pidPipe);
        return;
    }
    if (job < 0) _exit(127);
    setpgid(job, job);
    [[maybe_unused]] const ssize_t sent = write(pidPipe, &job, sizeof job);
    close(pidPipe);
    // Taken back from the background, as a shell's job control does, and
    // handed back on SIGUSR1.
    if (takeTerminalOnStop) {
        // After the job has taken the foreground, the leader is itself in a background group, and
        // its tcsetpgrp calls would stop it with SIGTTOU.
        signal(SIGTTOU, SIG_IGN);
        // Both values are set before the handler that reads them is installed.
        leaderTty = tty;
        leaderJob = job;
        // No SA_RESTART: the wait below returns, so that a handler that a
        // sanitizer defers to its next call runs.
        struct sigaction action {};
        action.sa_handler = handTerminalToJob;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
    }
    int status = 0;
    for (;;) {
        // Without WUNTRACED a stopped job is not reported and the wait simply goes on. With it,
        // each stop returns here, the leader takes the foreground, and the loop waits again for
        // the job's end.
        if (waitpid(job, &status, takeTerminalOnStop ? WUNTRACED : 0) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (!WIFSTOPPED(status)) break;
        tcsetpgrp(tty, getpgrp());
    }
    // Ends the leader by the same signal, so that the test's waitpid sees the program's own end: a
    // job killed by signal 15 makes the leader die of 15, read as killedBy(15). The core limit of
    // zero keeps the leader from dumping a core of its own, and a default, unblocked disposition
    // lets the signal take effect.
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        kill(getpid(), signal);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Clamped at zero because poll takes a negative timeout as no limit. The cast drops fractions, so
// 0.9 ms left counts as expired.
milliseconds remaining(Clock::time_point deadline) {
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

}  // namespace

milliseconds defaultTimeout() {
    return milliseconds(5000 * kTimeoutScale);
}

// A status that is neither an exit nor a death by signal gives the default value, for which
// ended() is false.
ExitStatus ExitStatus::fromWait(int waitStatus) {
    if (WIFEXITED(waitStatus)) return exitCode(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) return killedBy(WTERMSIG(waitStatus));
    return {};
}

std::string describe(const ExitStatus& status) {
    if (status.exited) return "exit " + std::to_string(status.code);
    if (status.signalled) return "signal " + std::to_string(status.signal);
    return "running";
}

void PrintTo(const ExitStatus& status, std::ostream* out) {
    *out << describe(status);
}

// screen_ is built from options_, which works because options_ is declared first. Everything that
// allocates is done before forkpty, so the child needs only system calls up to execve.
PtySession::PtySession(PtyOptions options)
    : options_(std::move(options)), screen_(options_.rows, options_.columns) {
    CStrings argv(argumentsWith(options_.program, options_.arguments));
    CStrings envp(environmentWith(options_.environment, "xterm-256color"));

    int outputFd = -1;
    if (!options_.outputFile.empty()) {
        // Opened before the child changes directory, so a relative path is taken from the test's
        // working directory.
        outputFd =
            open(options_.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    int pipeFds[2] = {-1, -1};
    if (options_.input == Input::kPipe) {
        ignoreSigpipe();
        if (pipe2(pipeFds, O_CLOEXEC) != 0) pipeFds[0] = pipeFds[1] = -1;
    }
    const int devNull =
        options_.input == Input::kDevNull ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    int jobPipe[2] = {-1, -1};
    if (options_.jobControl && pipe2(jobPipe, O_CLOEXEC) != 0) jobPipe[0] = jobPipe[1] = -1;
    // Goes to the screen only; output() does not contain it.
    screen_.feed(options_.preface);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(options_.rows);
    size.ws_col = static_cast<unsigned short>(options_.columns);
    // The size is passed in here so that the program finds it at its first query, without a
    // resize.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        if (jobPipe[1] >= 0) {
            resetSignalsInChild();
            close(jobPipe[0]);
            // Descriptor 0 is still the terminal here.
            forkForegroundJob(0, jobPipe[1], options_.shellTakesTerminalOnStop);
        }
        switch (options_.input) {
            case Input::kTerminal:
                break;
            case Input::kPipe:
                dup2(pipeFds[0], 0);
                break;
            case Input::kDevNull:
                dup2(devNull, 0);
                break;
            case Input::kClosed:
                close(0);
                break;
        }
        // dup2 clears close-on-exec on the copy, so the program keeps descriptor 1 while the
        // original closes at execve. closeOutput comes after and wins over an output file.
        if (outputFd >= 0) dup2(outputFd, 1);
        if (options_.closeOutput) close(1);
        if (options_.closeError) close(2);
        execInChild(options_.directory, options_.program.c_str(), argv.get(), envp.get());
    }
    // The parent must drop its copies: while it held the pipe's read end, a write after the
    // program ended would not fail with EPIPE, and while it held jobPipe[1], the read below could
    // not see end of file.
    for (int fd : {outputFd, pipeFds[0], devNull, jobPipe[1]}) {
        if (fd >= 0) close(fd);
    }
    if (jobPipe[0] >= 0) {
        pid_t job = -1;
        ssize_t got;
        do {
            got = read(jobPipe[0], &job, sizeof job);
        } while (got < 0 && errno == EINTR);
        // If the leader ended without sending a pid, the read returns 0, jobPid_ stays -1 and
        // pid() falls back to pid_.
        if (got == static_cast<ssize_t>(sizeof job)) jobPid_ = job;
        close(jobPipe[0]);
    }
    inputPipe_ = pipeFds[1];
    if (pid_ < 0) {
        // A failed fork looks like a program that could not start. With masterClosed_ set,
        // drained() is true, so a wait tests its predicate once and returns.
        status_ = ExitStatus::exitCode(127);
        masterClosed_ = true;
        return;
    }
    // Keeps programs started later from inheriting this master and holding the terminal open.
    // Non-blocking mode lets pumpFor read until EAGAIN.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    setNonBlocking(master_);
}

PtySession::~PtySession() {
    if (pid_ > 0 && !status_.ended()) {
        // The job goes first: it has a process group of its own, and killing the leader would not
        // by itself kill it. The check on status_ above keeps a reaped pid, which may belong to
        // another process by now, from being signalled.
        if (jobPid_ > 0) kill(jobPid_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) close(master_);
    if (inputPipe_ >= 0) close(inputPipe_);
}

void PtySession::type(std::string_view keys) {
    const int fd = options_.input == Input::kPipe ? inputPipe_ : master_;
    const Clock::time_point deadline = Clock::now() + defaultTimeout();
    while (!keys.empty() && fd >= 0) {
        const ssize_t written = write(fd, keys.data(), keys.size());
        if (written > 0) {
            keys.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EAGAIN && remaining(deadline).count() > 0) {
            // The terminal's input queue is full: let the program's output
            // flow so that it can go on reading.
            pumpFor(milliseconds(10));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void PtySession::closeInput() {
    if (inputPipe_ >= 0) close(inputPipe_);
    // Makes a second call and the destructor skip the close, and type() write nothing.
    inputPipe_ = -1;
}

// Waits only for the first bytes, then takes all that is there. An interrupted poll counts as no
// output. A hang-up also wakes poll, though only POLLIN is asked for, and the read then finds the
// end.
bool PtySession::pumpFor(milliseconds wait) {
    if (masterClosed_) return false;
    pollfd poller{master_, POLLIN, 0};
    if (poll(&poller, 1, static_cast<int>(wait.count())) <= 0) return false;
    bool any = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) {
            any = true;
            output_.append(buffer, static_cast<std::size_t>(got));
            screen_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // EIO (or end of file): no process holds the terminal open any more.
        if (got == 0 || errno != EAGAIN) masterClosed_ = true;
        break;
    }
    // Answers to the program's queries go back as a terminal would send them.
    const std::string replies = screen_.takeReplies();
    if (!replies.empty() && !masterClosed_) {
        [[maybe_unused]] const ssize_t ignored = write(master_, replies.data(), replies.size());
    }
    return any;
}

void PtySession::reap(bool block) {
    // Once the status is recorded the pid is no longer ours, so it must not be waited for again.
    if (pid_ <= 0 || status_.ended()) return;
    int waitStatus = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &waitStatus, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) status_ = ExitStatus::fromWait(waitStatus);
}

// Neither half is enough: an ended program may leave unread output in the terminal, and a running
// one may have closed the terminal.
bool PtySession::drained() const {
    return status_.ended() && masterClosed_;
}

bool PtySession::waitFor(const std::function<bool(const VtermScreen&)>& predicate,
                         milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // The order matters: output is read, then tested, and only then is the end looked at, so
        // the last screen gets its test before drained() can give up. A timeout of zero still gets
        // one read and one test.
        pumpFor(milliseconds(0));
        if (predicate(screen_)) return true;
        reap(false);
        if (drained() || remaining(deadline).count() == 0) return false;
        if (masterClosed_) {
            // Output is over but the process runs on: only its end can come.
            usleep(2000);
        } else {
            // Short slices give reap its turn while the terminal is silent.
            pumpFor(std::min(remaining(deadline), milliseconds(20)));
        }
    }
}

// Rows are searched one by one, so a text that wraps onto the next row is not found.
bool PtySession::waitForText(std::string_view text, milliseconds timeout) {
    return waitFor(
        [text](const VtermScreen& screen) {
            for (int row = 0; row < screen.rows(); ++row) {
                if (screen.rowText(row).find(text) != std::string::npos) return true;
            }
            return false;
        },
        timeout);
}

bool PtySession::waitForExit(milliseconds timeout) {
    // The predicate never holds, so this runs until the output is drained or time is up, and its
    // result says nothing. A background process that keeps the terminal open costs the full
    // timeout, yet the call returns true if the program itself has ended.
    waitFor([](const VtermScreen&) { return false; }, timeout);
    // The program may have ended while some other process (one it started)
    // still holds the terminal; its own end is what counts.
    reap(false);
    pumpFor(milliseconds(0));
    return status_.ended();
}

void PtySession::sendSignal(int signal) {
    if (pid_ > 0 && !status_.ended()) kill(pid(), signal);
}

pid_t PtySession::foregroundGroup() const {
    return tcgetpgrp(master_);
}

void PtySession::handBackTerminal() {
    // Goes to the leader, not to pid(). Use it only with shellTakesTerminalOnStop, which installs
    // the handler; SIGUSR1 by default ends the process it reaches.
    if (pid_ > 0 && !status_.ended()) kill(pid_, SIGUSR1);
}

bool PtySession::holdOutput(bool held) {
    // The program's side of the terminal: on the master, tcflow holds the
    // master's own output.
    const char* name = ptsname(master_);
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    const int terminal = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return false;
    const bool done = tcflow(terminal, held ? TCOOFF : TCOON) == 0;
    close(terminal);
    return done;
}

void PtySession::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // Output written for the old size but not yet read is laid out at the new one; call pump()
    // first where that matters.
    screen_.resize(rows, columns);
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);
}

termios PtySession::terminalModes() const {
    termios modes{};
    tcgetattr(master_, &modes);
    return modes;
}

void PtySession::setTerminalModes(const termios& modes) {
    // TCSANOW applies at once, without waiting for output or discarding typed input.
    tcsetattr(master_, TCSANOW, &modes);
}

PlainResult runPlain(PlainOptions options, milliseconds timeout) {
    ignoreSigpipe();
    CStrings argv(argumentsWith(options.program, options.arguments));
    // With no default given, TERM stays as the test's environment has it.
    CStrings envp(environmentWith(options.environment, ""));
    int in[2], out[2], err[2];
    PlainResult result;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.status = ExitStatus::exitCode(127);
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        result.status = ExitStatus::exitCode(127);
        return result;
    }
    if (pid == 0) {
        setsid();  // no controlling terminal: /dev/tty cannot be opened
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (options.inputClosed) close(0);
        execInChild(options.directory, options.program.c_str(), argv.get(), envp.get());
    }
    // While the parent held the write ends of the output pipes, its own reads could never reach
    // end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int inputFd = in[1];
    if (options.inputClosed || options.input.empty()) {
        close(inputFd);
        inputFd = -1;
    } else {
        // Input larger than the pipe would block a plain write while the program, itself blocked
        // on full output, waits to be read.
        setNonBlocking(inputFd);
    }
    std::string_view input = options.input;
    int streams[2] = {out[0], err[0]};
    std::string* sinks[2] = {&result.output, &result.error};
    const Clock::time_point deadline = Clock::now() + timeout;
    // Only the output streams keep the loop going; input still unsent when both have closed is
    // dropped.
    while ((streams[0] >= 0 || streams[1] >= 0) && remaining(deadline).count() > 0) {
        // poll skips negative descriptors and leaves their revents at 0, so closed streams keep
        // their slots and the indices stay fixed.
        pollfd pollers[3] = {
            {streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}, {inputFd, POLLOUT, 0}};
        if (poll(pollers, 3,
                 static_cast<int>(std::min(remaining(deadline), milliseconds(50)).count())) < 0 &&
            errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i] < 0 || pollers[i].revents == 0) continue;
            char buffer[4096];
            // Any event leads to a read, a hang-up included: it yields what is left in the pipe
            // and then 0, which closes the stream.
            const ssize_t got = read(streams[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(streams[i]);
                streams[i] = -1;
            }
        }
        if (inputFd >= 0 && pollers[2].revents != 0) {
            const ssize_t written = write(inputFd, input.data(), input.size());
            if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
            // Closing after the last byte gives the program its end of file. If it no longer
            // reads, the write fails with EPIPE and the rest is given up.
            if (input.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
                close(inputFd);
                inputFd = -1;
            }
        }
    }
    for (int fd : {streams[0], streams[1], inputFd}) {
        if (fd >= 0) close(fd);
    }
    int waitStatus = 0;
    // Closed streams do not mean an ended process, so its exit is polled for within what is left
    // of the same deadline.
    pid_t got = waitpid(pid, &waitStatus, WNOHANG);
    while (got == 0 && remaining(deadline).count() > 0) {
        usleep(2000);
        got = waitpid(pid, &waitStatus, WNOHANG);
    }
    if (got == 0) {
        // A program that ends just before the kill keeps its own status, though timedOut is set.
        result.timedOut = true;
        kill(pid, SIGKILL);
        got = waitpid(pid, &waitStatus, 0);
    }
    if (got == pid) result.status = ExitStatus::fromWait(waitStatus);
    return result;
}

}  // namespace mirvo::test
