// Test labels: walks

// Hostile trees, met the way a user meets them: the real binary in a
// pseudo-terminal, its screen read back through a terminal emulator. Every
// run must end with the exact report, and the screen must stay the program's
// own: no title change, no bell, no cursor jump, no colour outside the cells
// it paints.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/expected_run.h"
#include "support/private_mount.h"
#include "support/pty_session.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A file that is listed but cannot be opened: its record, and no line read.
void expectUnableToOpen(Expected& e, const std::string& shown) {
    e.shown.push_back(shown);
    ++e.files;
    e.add(referenceCrLf("\nUNABLE TO OPEN ********** " + shown + "\n"));
    e.reportAfter.push_back(e.reportSize);
}

// A directory that cannot be listed: its record, and no file searched.
void expectUnlistable(Expected& e, const std::string& shown) {
    e.add(referenceCrLf("\nUNABLE TO OPEN ********** " + shown + "\n"));
}

// A search of `dir` that runs to its normal end, checked as expectCompleteRun
// does.
void runAndExpectComplete(const fs::path& dir, const fs::path& report, const Expected& e,
                          milliseconds timeout = defaultTimeout()) {
    const auto session = startSearch(dir, report);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForExit(timeout)) << session->screen().text();
    expectCompleteRun(*session, report, e);
}

TEST(HostileTree, NamesWithControlBytesAndBadEncodingsShowAsGlyphsOnly) {
    const std::string names[] = {
        "\x1b]0;pwned\x07.txt",          // retitles the window
        "\x1b[2J.txt",                   // clears the screen
        "\x1b[31mred.txt",               // colours what follows
        "\x1b[1;1Hhome.txt",             // moves the cursor
        "bell\x07\x07.txt",              // rings
        "new\nline.txt",                 // starts a new line
        "carriage\rreturn.txt",          // goes back to the left edge
        "tab\there.txt",                 // a tab
        "bad\xff\xfe\x80.txt",           // not UTF-8 at all
        "half\xc3(.txt",                 // a broken UTF-8 sequence
        "caf\xc3\xa9.txt",               // good UTF-8
        "fmt%s%n%x.txt",                 // printf's conversions
        "wild*?.txt",                    // the pattern's wildcards
        std::string(251, 'n') + ".txt",  // 255 bytes, the longest name there is
    };
    // Each name alone, so that the final screen shows it whole; a name of a
    // directory also stands in the path of the file below it.
    for (const std::string& name : names) {
        for (const std::string& relative : {name, name.substr(0, name.size() - 4) + "/in.txt"}) {
            SCOPED_TRACE(testing::PrintToString(relative));
            TempTree tree;
            TempTree outside;
            tree.file(relative, "a river in " + name + " \x1b]0;x\x07\n");
            const Expected e = expectedWalk(tree.root());
            ASSERT_EQ(e.files, 1);
            runAndExpectComplete(tree.root(), outside.root() / "out.txt", e);
        }
    }
}

TEST(HostileTree, HundredThousandFilesInOneDirectory) {
    constexpr int kFiles = 100'000;
    TempTree tree;
    TempTree outside;
    const fs::path many = tree.directory("many");
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%06d.txt", i);
        const std::string content = i % 9973 == 0 ? "a river\n" : "a brook\n";
        const int fd = ::open((many / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    const Expected e = expectedWalk(tree.root());
    ASSERT_EQ(e.files, kFiles);
    ASSERT_EQ(e.matches, 11);
    runAndExpectComplete(tree.root(), outside.root() / "out.txt", e, longWait(60));
}

// The start of a command line that runs the program on a small stack (where
// prlimit is at hand): 64 KiB is many times what it needs, also under the
// sanitizers, so a walk that recursed per level would die of it long before a
// thousand levels.
std::vector<std::string> stackLimit() {
    if (!fs::exists("/usr/bin/prlimit")) return {};
    return {"/usr/bin/prlimit", "--stack=65536", "--"};
}

// The whole-file-system scope started in a directory whose path is longer
// than the system's limit, on a small tmpfs of its own in a private mount
// namespace: the walk still starts at that file system's root.
TEST(HostileTree, WholeFileSystemFromAWorkingDirectoryBeyondThePathLimit) {
    TempTree outside;
    const fs::path mountPoint = outside.directory("mnt");
    const fs::path report = outside.root() / "out.txt";
    const fs::path screen = outside.root() / "screen.txt";
    std::vector<std::string> names;
    std::string deep;
    for (int level = 0; level < 50; ++level) {
        names.push_back("d" + std::to_string(level) + std::string(97, 'x'));
        deep += "/" + names.back();
    }
    ASSERT_GT((mountPoint.string() + deep).size(), 5000u);

    const PrivateMountRun onTmpfs = onPrivateTmpfs(mountPoint.string(), "4m", [&] {
        std::ofstream(mountPoint / "top.txt") << "river at the top\n";
        // Down level by level: the system refuses the whole path at once.
        if (::chdir(mountPoint.c_str()) != 0) return false;
        for (const std::string& name : names) {
            if (::mkdir(name.c_str(), 0755) != 0 || ::chdir(name.c_str()) != 0) return false;
        }
        std::ofstream("bottom.txt") << "river at the bottom\n";
        PlainOptions options;
        options.arguments = {"river", "*.txt", report.string()};
        options.input = "a";
        const PlainResult result = runPlain(options, longWait(10));
        std::ofstream(screen) << result.output;
        return result.status == ExitStatus::exitCode(0);
    });
    if (!onTmpfs.mounted) GTEST_SKIP() << kNoPrivateMount;
    ASSERT_TRUE(onTmpfs.passed) << readFile(screen);
    Expected e = startExpected();
    expectScanned(e, mountPoint.string() + "/top.txt", "river at the top\n");
    expectScanned(e, mountPoint.string() + deep + "/bottom.txt", "river at the bottom\n");
    EXPECT_TRUE(sameText(readFile(report), e.report()));
    EXPECT_NE(readFile(screen).find(kShade + " 2 line(s) in 2 file(s) searched."),
              std::string::npos)
        << readFile(screen);
}

// Runs the program (under stackLimit()) without a terminal, keys from a file,
// and returns its exit status and peak resident memory (kilobytes) as wait4
// reports them.
std::pair<ExitStatus, long> runMeasured(const fs::path& dir, const fs::path& report,
                                        const fs::path& screenText) {
    TempTree keys;
    const fs::path keyFile = keys.file("keys", "c");
    std::vector<std::string> texts = stackLimit();
    texts.insert(texts.end(), {MIRVO_BINARY, "river", "*.txt", report.string()});
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int in = ::open(keyFile.c_str(), O_RDONLY);
        const int out = ::open(screenText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(null, 2);
        // Under AddressSanitizer freed memory waits in a quarantine: kept
        // small, the peak shows what the program itself holds.
        std::string asan = "quarantine_size_mb=4";
        if (const char* options = std::getenv("ASAN_OPTIONS")) asan = options + (":" + asan);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + longWait(60);
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            ADD_FAILURE() << "still running after " << longWait(60).count() << " ms";
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return {ExitStatus::fromWait(status), usage.ru_maxrss};
}

TEST(HostileTree, ThousandLevelsDeepBeyondThePathLimitOnASmallStack) {
    constexpr int kLevels = 1000;
    TempTree small;
    TempTree tree;
    TempTree outside;
    small.file("small.txt", "a river\n");
    // Names of 100 bytes, made level by level relative to the one above: the
    // system refuses paths this long whole.
    Expected e = startExpected();
    std::string shown = tree.root().string();
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= kLevels; ++level) {
        char number[16];
        std::snprintf(number, sizeof number, "level%04d", level);
        const std::string name = number + std::string(91, 'x');
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
        shown += "/" + name;
        if (level % 250 == 0) {
            const std::string content = "down here\nriver at level " + std::to_string(level) + "\n";
            const int file = ::openat(fd, "here.txt", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            ::close(file);
            expectScanned(e, shown + "/here.txt", content);
        }
    }
    ::close(fd);
    ASSERT_GT(e.shown.back().size(), 100'000u);

    PtyOptions options;
    const std::vector<std::string> limit = stackLimit();
    if (!limit.empty()) {
        options.program = limit[0];
        options.arguments.assign(limit.begin() + 1, limit.end());
        options.arguments.push_back(MIRVO_BINARY);
    }
    const fs::path report = outside.root() / "out.txt";
    const auto session = startSearch(tree.root(), report, {}, options);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForExit(longWait(30))) << session->screen().text();
    expectCompleteRun(*session, report, e);

    // Memory does not grow with depth times path length: a few MiB over a run
    // of one small file at most.
    const auto [smallStatus, smallPeak] =
        runMeasured(small.root(), outside.root() / "small-out.txt", outside.root() / "small.scr");
    ASSERT_EQ(smallStatus, ExitStatus::exitCode(0));
    const auto [deepStatus, deepPeak] =
        runMeasured(tree.root(), outside.root() / "deep-out.txt", outside.root() / "deep.scr");
    ASSERT_EQ(deepStatus, ExitStatus::exitCode(0));
    EXPECT_LE(deepPeak, smallPeak + (slowdown() > 1 ? 65536 : 8192))
        << "small run " << smallPeak << " KiB";
}

// Reads `size` bytes of a file at `offset`.
std::string readPart(const fs::path& path, std::uint64_t offset, std::size_t size) {
    std::string part(size, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, part.data(), size, static_cast<off_t>(offset));
    if (fd >= 0) ::close(fd);
    part.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return part;
}

TEST(HostileTree, GibibyteWithoutALineFeedInFlatMemory) {
    TempTree small;
    TempTree big;
    TempTree outside;
    small.file("small.txt", "a river\n");
    // One line of 2^30 bytes without a line feed: text at its start, NUL
    // bytes, and text at its end. It matches, and is written whole.
    constexpr std::uint64_t kSize = 1ull << 30;
    writeSparse(big.root() / "big.txt", "start river", kSize, "the end river");

    const auto [smallStatus, smallPeak] =
        runMeasured(small.root(), outside.root() / "small-out.txt", outside.root() / "small.scr");
    ASSERT_EQ(smallStatus, ExitStatus::exitCode(0));
    const fs::path report = outside.root() / "big-out.txt";
    const auto [bigStatus, bigPeak] = runMeasured(big.root(), report, outside.root() / "big.scr");
    ASSERT_EQ(bigStatus, ExitStatus::exitCode(0));

    // The line, once, after its number, without a line end.
    const std::string shown = big.root().string() + "/big.txt";
    const std::string records =
        "SEARCHING FOR : \"RIVER\" IN *.TXT\r\n\r\n\r\nLINE # ****************** " + shown +
        "\r\n\r\n     1 ";
    ASSERT_EQ(fs::file_size(report), records.size() + kSize);
    EXPECT_EQ(readPart(report, 0, records.size() + 11), records + "start river");
    EXPECT_EQ(readPart(report, records.size() + 11, 4096), std::string(4096, '\0'));
    EXPECT_EQ(readPart(report, records.size() + kSize - 4096 - 13, 4096 + 13),
              std::string(4096, '\0') + "the end river");
    fs::remove(report);
    const std::string screen = readFile(outside.root() / "big.scr");
    EXPECT_NE(screen.find(kShade + " 1 occurrence(s) of \"RIVER\" found."), std::string::npos)
        << screen;
    EXPECT_NE(screen.find(kShade + " 1 line(s) in 1 file(s) searched."), std::string::npos)
        << screen;
    // Memory stays flat: a few MiB over a run of one small file at most.
    EXPECT_LE(bigPeak, smallPeak + 4096) << "small run " << smallPeak << " KiB";
}

TEST(HostileTree, PipesSocketsAndLinkLoopsAreNeitherShownNorOpened) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    tree.file("sub/b.txt", "river b\n");
    // A pipe without a writer blocks whoever opens it to read.
    ASSERT_EQ(::mkfifo((tree.root() / "fifo.txt").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((tree.root() / "pipe").c_str(), 0644), 0);  // no extension
    ASSERT_EQ(::mkfifo((tree.root() / "sub" / "fifo.txt").c_str(), 0644), 0);
    makeSocket(tree.root() / "sock.txt");
    const std::pair<const char*, fs::path> links[] = {
        {"self.txt", "self.txt"},
        {"ping.txt", "pong.txt"},
        {"pong.txt", "ping.txt"},
        {"zero.txt", "/dev/zero"},
        {"tty.txt", "/dev/tty"},
        {"dangling.txt", "nowhere.txt"},
        {"elsewhere.txt", "/etc/hostname"},
    };
    for (const auto& [name, target] : links)
        fs::create_symlink(target, tree.root() / name);
    fs::create_directory_symlink("..", tree.root() / "up");
    fs::create_directory_symlink("/", tree.root() / "root");
    fs::create_directory_symlink(tree.root(), tree.root() / "sub" / "loop");
    fs::create_directory_symlink(tree.root() / "sub", tree.root() / "sub" / "again");

    Expected e = startExpected();
    expectScanned(e, tree.root().string() + "/a.txt", "a river\n");
    expectScanned(e, tree.root().string() + "/sub/b.txt", "river b\n");
    EXPECT_EQ(e.report(), expectedWalk(tree.root()).report());
    runAndExpectComplete(tree.root(), outside.root() / "out.txt", e);
}

TEST(HostileTree, DeviceNodesAreNeitherShownNorOpened) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    const struct {
        const char* name;
        mode_t type;
        unsigned major, minor;
    } nodes[] = {
        {"zero.txt", S_IFCHR, 1, 5},  // endless
        {"tty.txt", S_IFCHR, 5, 0},   // the controlling terminal
        {"random", S_IFCHR, 1, 8},    // no extension: listed for directories
        {"loop.txt", S_IFBLK, 7, 0},
    };
    for (const auto& node : nodes) {
        if (::mknod((tree.root() / node.name).c_str(), node.type | 0666,
                    makedev(node.major, node.minor)) != 0) {
            GTEST_SKIP() << "cannot make device nodes here (mknod needs CAP_MKNOD): "
                         << std::strerror(errno);
        }
    }
    Expected e = startExpected();
    expectScanned(e, tree.root().string() + "/a.txt", "a river\n");
    runAndExpectComplete(tree.root(), outside.root() / "out.txt", e);
}

// Whether a user without rights can be taken on here: root, with setpriv.
bool canRunUnprivileged() {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) return false;
    PlainOptions options;
    options.program = "/usr/bin/setpriv";
    options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"};
    return runPlain(options).status == ExitStatus::exitCode(0);
}

TEST(HostileTree, UnreadableFilesAndDirectories) {
    if (!canRunUnprivileged()) {
        GTEST_SKIP() << "cannot run the program without privileges here (needs root and "
                        "/usr/bin/setpriv): unreadable files cannot be made for root";
    }
    TempTree tree;
    TempTree outside;
    const std::string root = tree.root().string();
    tree.file("a.txt", "a river\n");
    tree.file("locked.txt", "river\n");
    tree.file("closed/in.txt", "river\n");
    tree.file("listonly/in.txt", "river\n");
    tree.file("enteronly/in.txt", "river\n");
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(outside.root(), fs::perms::all);
    fs::permissions(tree.root() / "locked.txt", fs::perms::none);
    fs::permissions(tree.root() / "closed", fs::perms::none);
    // Names can be read but nothing in it opened, or the other way round.
    fs::permissions(tree.root() / "listonly",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(tree.root() / "enteronly",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);

    Expected e = startExpected();
    for (const std::string& name : listingOrder(tree.root())) {
        if (name == "a.txt") expectScanned(e, root + "/a.txt", "a river\n");
        if (name == "locked.txt") expectUnableToOpen(e, root + "/locked.txt");
    }
    // "listonly" gives its file, listed but not opened; "closed" and
    // "enteronly" cannot be listed: each has its record in the walk's order.
    for (const std::string& name : listingOrder(tree.root())) {
        if (name == "closed" || name == "enteronly") expectUnlistable(e, root + "/" + name);
        if (name == "listonly") expectUnableToOpen(e, root + "/listonly/in.txt");
    }

    PtyOptions options;
    options.program = "/usr/bin/setpriv";
    options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", MIRVO_BINARY};
    const fs::path report = outside.root() / "out.txt";
    const auto session = startSearch(tree.root(), report, {}, options);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForExit()) << session->screen().text();
    expectCompleteRun(*session, report, e);

    // Started in a directory it may enter but not list, the search has that
    // directory's record, as from above, and no file.
    Expected inside = startExpected();
    expectUnlistable(inside, root + "/enteronly");
    const fs::path insideReport = outside.root() / "inside.txt";
    const auto insideSession = startSearch(tree.root() / "enteronly", insideReport, {}, options);
    ASSERT_TRUE(insideSession);
    ASSERT_TRUE(insideSession->waitForExit()) << insideSession->screen().text();
    expectCompleteRun(*insideSession, insideReport, inside);
}

}  // namespace
}  // namespace mirvo::test
