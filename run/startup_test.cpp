// Test labels: walks

// Every way out of a run, as a script sees it: the exit status, and the one
// line on standard error that says why a run failed. Each run is the whole
// program (its start-up, the prompt's key from a pipe, the search) in a
// child process, so a full disk and a refused open can be made through the
// file system's test twin.

#include "run/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/descriptors.h"
#include "support/fault_file_system.h"
#include "support/temp_tree.h"
#include "support/text.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

struct Ending {
    int status = -1;     // exit status; -1 when not ended by exit
    std::string output;  // standard output
    std::string error;   // standard error
};

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Runs the program with `arguments` in `directory`, the keys `keys` on
// standard input, after `prepare` (in the child: faults, limits).
Ending run(const std::vector<std::string>& arguments, const fs::path& directory,
           const std::string& keys, const std::function<void(FaultFileSystem&)>& prepare) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        test::closeInheritedDescriptors();
        if (::chdir(directory.c_str()) != 0) ::_exit(120);
        static FaultFileSystem faults;
        if (prepare) prepare(faults);
        std::vector<std::string> texts = {"mirvo"};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        startUp(static_cast<int>(texts.size()), argv.data(), faults);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The keys fit the pipe's buffer; the end of the input follows them. A
    // program that ends before it reads them (a refusal) has closed the
    // pipe: the write fails instead of ending the test with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    if (!keys.empty() && ::write(in[1], keys.data(), keys.size()) < 0 && errno != EPIPE) {
        ::sigaction(SIGPIPE, &previous, nullptr);
        return {};
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(in[1]);
    Ending ending;
    ending.output = drain(out[0]);
    ending.error = drain(err[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        ending.status = WEXITSTATUS(status);
    }
    return ending;
}

const std::string kOldReport = "SEARCHING FOR : \"OLD\" IN *.C\r\n\r\n\r\nLINE # *****";

TEST(ExitStatus, EveryWayOutTellsAScriptWhetherItFailedAndWhy) {
    TempTree tree;
    tree.file("a.c", "a river\n");
    tree.file("b.c", "no\n");
    tree.file("main.c", "int main() {}\n");
    tree.file("old.txt", kOldReport);
    tree.file("plain", "");
    tree.directory("sub");
    tree.directory("locked");
    TempTree elsewhere;
    const fs::path gone = elsewhere.directory("gone");
    const fs::path root = tree.root();
    const std::string outside = (elsewhere.root() / "out.txt").string();

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string keys;
        int status;
        std::string error;  // the whole of standard error
        std::function<void(FaultFileSystem&)> prepare = {};
        const char* in = nullptr;  // a directory of the tree to start in
    };
    const std::string usage = "mirvo: 3 arguments expected (lookFor fileSpec writeToFile), ";
    const Case cases[] = {
        {"no argument", {}, "", 2, usage + "0 given\n"},
        {"two arguments", {"river", "*.c"}, "", 2, usage + "2 given\n"},
        {"four arguments", {"river", "*.c", "out.txt", "x"}, "", 2, usage + "4 given\n"},
        {"help", {"--help"}, "", 0, ""},
        {"the version", {"--version"}, "", 0, ""},
        {"an empty search text",
         {"", "*.c", "out.txt"},
         "",
         2,
         "mirvo: the text to look for is empty\n"},
        {"the report named like the pattern",
         {"river", "*.c", "*.C"},
         "",
         2,
         "mirvo: *.C: the report would be named like the pattern\n"},
        {"a file that is no report",
         {"river", "*.c", "main.c"},
         "",
         2,
         "mirvo: main.c: not a mirvo report; left as it is\n"},
        {"a missing directory",
         {"river", "*.c", "nodir/out.txt"},
         "",
         2,
         "mirvo: nodir/out.txt: No such file or directory\n"},
        {"a directory", {"river", "*.c", "sub"}, "", 2, "mirvo: sub: Is a directory\n"},
        {"a file for a directory",
         {"river", "*.c", "plain/out.txt"},
         "",
         2,
         "mirvo: plain/out.txt: Not a directory\n"},
        {"a refused permission",
         {"river", "*.c", "locked/out.txt"},
         "",
         2,
         "mirvo: locked/out.txt: Permission denied\n",
         [&](FaultFileSystem& f) { f.refuseOpen(root / "locked", EACCES); }},
        {"too few descriptors",
         {"river", "*.c", "out.txt"},
         "c",
         2,
         "mirvo: 8 file descriptors free, 9 needed (the limit is 11: ulimit -n)\n",
         [](FaultFileSystem&) {
             const rlimit limit{11, 11};
             ::setrlimit(RLIMIT_NOFILE, &limit);
         }},
        {"a working directory deleted",
         {"river", "*.c", outside},
         "c",
         2,
         "mirvo: cannot read the working directory: No such file or directory\n",
         [&](FaultFileSystem&) { fs::remove(gone); },
         "gone"},
        {"quit at the prompt", {"river", "*.c", "old.txt"}, "q", 0, ""},
        {"Escape at the prompt", {"river", "*.c", "old.txt"}, "\x1b", 0, ""},
        {"the keys' end at the prompt", {"river", "*.c", "old.txt"}, "", 0, ""},
        {"a completed search", {"river", "*.c", "out.txt"}, "c", 0, ""},
        {"a completed search with a file it could not open",
         {"river", "*.c", "out.txt"},
         "c",
         0,
         "",
         [&](FaultFileSystem& f) { f.refuseOpen(root / "b.c", EACCES); }},
        {"a full disk",
         {"river", "*.c", "out.txt"},
         "c",
         2,
         "mirvo: out.txt: No space left on device\n",
         [](FaultFileSystem& f) { f.limitRoom(0, ENOSPC); }},
        {"a failed close",
         {"river", "*.c", "out.txt"},
         "c",
         2,
         "mirvo: out.txt: Input/output error\n",
         [](FaultFileSystem& f) { f.failClose(EIO); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "out.txt");
        fs::create_directories(gone);
        const Ending ending =
            run(c.arguments, c.in != nullptr ? fs::path(gone) : root, c.keys, c.prepare);
        EXPECT_EQ(ending.status, c.status);
        EXPECT_EQ(ending.error, c.error);
        // A run that ends before its search leaves the last report as it was.
        EXPECT_EQ(readFile(root / "old.txt"), kOldReport);
        EXPECT_EQ(readFile(root / "main.c"), "int main() {}\n");
    }
}

}  // namespace
}  // namespace mirvo
