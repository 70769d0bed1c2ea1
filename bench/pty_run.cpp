// Runs a program once for bench/display and times it, in one of two ways a
// user meets it:
//
//   pty_run pty KEYS -- PROGRAM ARGS...
//     the program in a pseudo-terminal of 80x25 (TERM=xterm-256color); KEYS
//     typed once it asks for them (once "(Q)uit?" shows, or after 5 s); all it
//     writes is read at once and dropped, as by a terminal emulator that
//     keeps up.
//   pty_run file KEYS OUTPUT -- PROGRAM ARGS...
//     the program in a session of its own without a terminal: standard input
//     a pipe that holds KEYS and then ends, standard output the file OUTPUT.
//
// Prints "wall S cpu S bytes N frames N": seconds from the fork until the
// program has ended (and, on the terminal, all it wrote is read), the
// program's user and system time, the bytes read from the terminal and the
// frames among them. Exits 1 when the program did not exit with status 0.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

char buffer[64 * 1024];

double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return seconds(t);
}

double cpuSeconds(const rusage& usage) {
    auto of = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

struct Result {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    unsigned long long bytes = 0;
    unsigned long long frames = 0;
};

// Counts a text in a stream read in pieces: a text split between two reads
// is counted once.
class Counter {
  public:
    explicit Counter(std::string_view text) : text_(text) {}

    unsigned long long add(const char* bytes, std::size_t size) {
        window_.append(bytes, size);
        unsigned long long found = 0;
        for (std::size_t at = window_.find(text_); at != std::string::npos;
             at = window_.find(text_, at + text_.size())) {
            ++found;
        }
        // Too short to hold the text whole, so nothing is counted twice.
        if (window_.size() >= text_.size()) window_.erase(0, window_.size() - text_.size() + 1);
        return found;
    }

  private:
    std::string_view text_;
    std::string window_;
};

// Reads what the program shows until the terminal reports its end, typing
// the keys when the prompt has been shown. Each frame of the live screen
// begins by hiding the cursor.
void drain(int master, std::string_view keys, double start, Result& result) {
    Counter prompt("(Q)uit?");
    Counter frameStart("\x1b[?25l");
    bool typed = false;
    for (;;) {
        if (!typed && now() - start > 5.0) {
            writeAll(master, keys);
            typed = true;
        }
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, typed ? -1 : 100) < 0 && errno != EINTR) return;
        if (ready.revents == 0) continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // EIO: every descriptor of the terminal's other side is closed.
        if (n <= 0) return;
        const auto size = static_cast<std::size_t>(n);
        result.bytes += size;
        result.frames += frameStart.add(buffer, size);
        if (!typed && prompt.add(buffer, size) > 0) {
            writeAll(master, keys);
            typed = true;
        }
    }
}

bool succeeded(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for the child and records its wall time from `start`, its CPU time
// and whether it ended well.
void awaitChild(pid_t pid, double start, Result& result) {
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.wall = now() - start;
    result.cpu = cpuSeconds(usage);
    result.ok = succeeded(status);
}

Result runOnTerminal(std::string_view keys, char** argv) {
    Result result;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const double start = now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return result;
    if (pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        ::execvp(argv[0], argv);
        _exit(127);
    }
    drain(master, keys, start, result);
    awaitChild(pid, start, result);
    ::close(master);
    return result;
}

Result runToFile(std::string_view keys, const char* output, char** argv) {
    Result result;
    int input[2];
    if (::pipe(input) != 0) return result;
    // A few keys fit in the pipe before anyone reads them.
    writeAll(input[1], keys);
    ::close(input[1]);
    const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return result;
    const double start = now();
    const pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        ::setsid();
        ::dup2(input[0], 0);
        ::dup2(out, 1);
        ::close(input[0]);
        ::execvp(argv[0], argv);
        _exit(127);
    }
    ::close(input[0]);
    ::close(out);
    awaitChild(pid, start, result);
    return result;
}

int usage() {
    std::fprintf(stderr,
                 "usage: pty_run pty KEYS -- PROGRAM ARGS...\n"
                 "       pty_run file KEYS OUTPUT -- PROGRAM ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string_view mode = argv[1];
    const std::string_view keys = argv[2];
    Result result;
    if (mode == "pty" && std::strcmp(argv[3], "--") == 0) {
        result = runOnTerminal(keys, argv + 4);
    } else if (mode == "file" && argc >= 6 && std::strcmp(argv[4], "--") == 0) {
        result = runToFile(keys, argv[3], argv + 5);
    } else {
        return usage();
    }
    std::printf("wall %.6f cpu %.6f bytes %llu frames %llu\n", result.wall, result.cpu,
                result.bytes, result.frames);
    return result.ok ? 0 : 1;
}
