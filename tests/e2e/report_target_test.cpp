// Where the report may go, as a user meets it: the real program in a
// pseudo-terminal, asked to write its report to devices, pipes, kernel files
// and entries planted by another user. What it refuses it leaves untouched,
// and says so at the cursor after a bell.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/expected_screen.h"
#include "support/pty_session.h"
#include "support/temp_tree.h"
#include "support/text.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;

// Starts `mirvo river *.c <report>` in `directory`, and checks the refusal:
// the bell, the message with the name as typed at the cursor, then the
// reason on standard error, status 2.
void expectRefusal(const std::string& directory, const std::string& report,
                   const std::string& message, const std::string& reason) {
    PtyOptions options;
    options.arguments = {"river", "*.c", report};
    options.directory = directory;
    PtySession session(options);
    ASSERT_TRUE(session.waitForExit()) << session.screen().text();
    EXPECT_EQ(session.status(), ExitStatus::exitCode(2));
    // Light grey on black, the start-up colours; the reason in the
    // terminal's own.
    const VtermScreen& screen = session.screen();
    ExpectedScreen want;
    want.picture(
        0, {inKey(message + " " + report, 'g'), {"", ""}, {"mirvo: " + report + ": " + reason, ""}},
        {{'g', 7, 0}});
    want.cursor(3, 0);
    EXPECT_EQ(differences(screen, want, 0, 3), "") << screen.text();
    EXPECT_EQ(screen.bells(), 1);
}

// Starts `mirvo river *.c <report>` in `directory` and takes the current
// directory's scope; the run ends normally with the report written.
void expectSearch(const std::string& directory, const std::string& report) {
    PtyOptions options;
    options.arguments = {"river", "*.c", report};
    options.directory = directory;
    PtySession session(options);
    ASSERT_TRUE(session.waitForText("(C)urrent directory")) << session.screen().text();
    session.type("c");
    ASSERT_TRUE(session.waitForExit()) << session.screen().text();
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    EXPECT_NE(session.screen().rowText(21).find("Output written to " + report), std::string::npos)
        << session.screen().text();
}

const std::string kReport = "SEARCHING FOR : \"RIVER\" IN *.C\r\n\r\n";

// Another terminal, raw so that its bytes arrive as written.
class RawTerminal {
  public:
    RawTerminal() {
        if (::openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        termios modes{};
        ::tcgetattr(slave_, &modes);
        ::cfmakeraw(&modes);
        ::tcsetattr(slave_, TCSANOW, &modes);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~RawTerminal() {
        ::close(master_);
        ::close(slave_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    const char* name() const { return name_; }
    // Every byte that reached it since the last call.
    std::string received() const {
        std::string bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read(master_, chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, static_cast<std::size_t>(n));
        return bytes;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    char name_[256] = {};
};

TEST(ReportTarget, AnythingButAFileOfOursNullOrATerminalIsLeftUntouched) {
    const bool root = ::geteuid() == 0;
    TempTree dir;
    ASSERT_EQ(::mkfifo((dir.root() / "fifo").c_str(), 0644), 0);
    // A reader waits on the FIFO: were it written, the bytes would be there.
    const int reader = ::open((dir.root() / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A block device node naming no attached device: were it opened, the
    // open would fail and the message be another one.
    const bool block =
        root && ::mknod((dir.root() / "block").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0;
    fs::create_directory(dir.root() / "sub");
    const std::string ownComm = "/proc/" + std::to_string(::getpid()) + "/comm";

    struct Case {
        std::string report;
        std::string message;
        std::string reason;
    };
    const std::string notAFile = "not a regular file; left as it is";
    const std::string kernelFile = "a kernel file; left as it is";
    std::vector<Case> cases = {
        {"/dev/zero", "WILL NOT OVERWRITE", notAFile},
        {"/dev/full", "WILL NOT OVERWRITE", notAFile},
        {"fifo", "WILL NOT OVERWRITE", notAFile},
        // Kernel files: writable-looking and of size 0.
        {ownComm, "WILL NOT OVERWRITE", kernelFile},
        {"/proc/sys/kernel/hostname", "WILL NOT OVERWRITE", kernelFile},
        {"sub", "UNABLE TO OPEN", "Is a directory"},
    };
    if (block) cases.push_back({"block", "WILL NOT OVERWRITE", notAFile});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        const fs::path path = c.report[0] == '/' ? fs::path(c.report) : dir.root() / c.report;
        const bool regular = fs::is_regular_file(path);
        const std::string before = regular ? readFile(path) : "";
        expectRefusal(dir.root().string(), c.report, c.message, c.reason);
        if (regular) {
            EXPECT_EQ(readFile(path), before);
        }
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO was written";
    ::close(reader);
    EXPECT_TRUE(fs::is_directory(dir.root() / "sub"));
}

// `mirvo hello '*.txt' /dev/loop0` once overwrote the disk image behind it.
TEST(ReportTarget, ALoopDeviceIsLeftUntouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
    TempTree dir;
    const fs::path image = dir.root() / "disk.img";
    std::string content;
    for (int i = 0; content.size() < (1 << 20); ++i)
        content += "block " + std::to_string(i) + " of the disk image\n";
    content.resize(1 << 20);
    std::ofstream(image, std::ios::binary) << content;
    const fs::path attached = dir.root() / "device";
    const std::string attach =
        "losetup -f --show " + image.string() + " > " + attached.string() + " 2>/dev/null";
    if (std::system(attach.c_str()) != 0) GTEST_SKIP() << "no loop device could be attached";
    std::string device = readFile(attached);
    device.erase(device.find_last_not_of('\n') + 1);
    expectRefusal(dir.root().string(), device, "WILL NOT OVERWRITE",
                  "not a regular file; left as it is");
    std::system(("losetup -d " + device).c_str());
    EXPECT_TRUE(readFile(image) == content) << "the image was written";
}

// Test labels of the next test: walks
TEST(ReportTarget, ATerminalAndLinksAsAShellWouldFollowThemReceiveTheReport) {
    TempTree dir;
    {
        const RawTerminal terminal;
        expectSearch(dir.root().string(), terminal.name());
        EXPECT_EQ(terminal.received(), kReport);
    }

    // A link to a file not there yet creates it; a link to an old report
    // empties it and writes it anew; the links stay links.
    fs::create_directory(dir.root() / "elsewhere");
    fs::create_symlink("elsewhere/new.txt", dir.root() / "dangling.txt");
    std::ofstream(dir.root() / "elsewhere" / "old.txt", std::ios::binary)
        << kReport << "\r\nLINE # ****************** /w/a.c\r\n\r\n     1 river\r\n";
    fs::create_symlink("elsewhere/old.txt", dir.root() / "old.txt");
    for (const char* link : {"dangling.txt", "old.txt"}) {
        SCOPED_TRACE(link);
        expectSearch(dir.root().string(), link);
        EXPECT_TRUE(fs::is_symlink(dir.root() / link));
        EXPECT_EQ(readFile(dir.root() / link), kReport);
    }
}

// A terminal is sent a '?' for each byte of a name or a line that it would
// act on: no escape sequence or bell from the tree reaches it, while the
// records' text does, with its UTF-8 and tabs. A file gets those bytes as
// they are (HostileTree.NamesWithControlBytesAndBadEncodingsShowAsGlyphsOnly).
// Test labels of the next test: walks
TEST(ReportTarget, ATerminalIsSentNoControlFromANameOrALine) {
    TempTree dir;
    const std::string name = "n\x1b]2;NAMETITLE\x07.c";
    dir.file(name, "river \x1b]2;PWNED\x07 caf\xc3\xa9\t\xe6\x97\xa5 \x9b\xc2\x9b\x7f\x1b[2J\n");
    const RawTerminal terminal;
    expectSearch(dir.root().string(), terminal.name());
    const std::string received = terminal.received();
    EXPECT_EQ(received.find_first_of("\x1b\x07\x7f\x9b"), std::string::npos)
        << testing::PrintToString(received);
    EXPECT_EQ(received, kReport + "\r\nLINE # ****************** " + dir.root().string() +
                            "/n?]2;NAMETITLE?.c\r\n\r\n"
                            "     1 river ?]2;PWNED? caf\xc3\xa9\t\xe6\x97\xa5 ????[2J\r\n");
}

// Root writes its report into a shared sticky directory such as /tmp, where
// another user has planted the report's name: as a link to a file only root
// may write, or as an empty file the planter could read. Neither is used,
// whatever the system's protected_symlinks and protected_regular say.
// Test labels of the next test: walks
TEST(ReportTarget, EntriesPlantedByAnotherUserInASharedStickyDirectoryAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root";
    constexpr uid_t other = 65534;
    TempTree dir;
    const fs::path shared = dir.directory("shared");
    const fs::path owned = dir.directory("private");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(owned.c_str(), 0755), 0);

    fs::create_symlink(owned / "made.txt", shared / "found.txt");
    ASSERT_EQ(::lchown((shared / "found.txt").c_str(), other, other), 0);
    expectRefusal(shared.string(), "found.txt", "WILL NOT OVERWRITE",
                  "another user's, in a shared directory; left as it is");
    EXPECT_FALSE(fs::exists(owned / "made.txt"));

    // Through a planted link to a directory, nothing is reached.
    fs::create_symlink(owned, shared / "sub");
    ASSERT_EQ(::lchown((shared / "sub").c_str(), other, other), 0);
    expectRefusal(shared.string(), "sub/found.txt", "UNABLE TO OPEN", "Permission denied");
    EXPECT_FALSE(fs::exists(owned / "found.txt"));

    fs::remove(shared / "found.txt");
    std::ofstream(shared / "found.txt").close();
    ASSERT_EQ(::chown((shared / "found.txt").c_str(), other, other), 0);
    expectRefusal(shared.string(), "found.txt", "WILL NOT OVERWRITE",
                  "another user's, in a shared directory; left as it is");
    struct stat planted {};
    ASSERT_EQ(::stat((shared / "found.txt").c_str(), &planted), 0);
    EXPECT_EQ(planted.st_size, 0);
    EXPECT_EQ(planted.st_uid, other);

    // The user's own link is followed.
    fs::remove(shared / "found.txt");
    fs::create_symlink(owned / "made.txt", shared / "found.txt");
    expectSearch(shared.string(), "found.txt");
    EXPECT_EQ(readFile(owned / "made.txt"), kReport);
}

// `cd sub && mirvo river '*.txt' ../same.txt > ../same.txt`: the shell's
// empty file is taken as the report, and standard output is that very file.
// The final screen written there once went over the records from the start.
// Test labels of the next test: walks
TEST(ReportTarget, AReportThatIsStandardOutputsOwnFileHoldsItsRecordsAlone) {
    TempTree tree;
    const fs::path sub = tree.directory("sub");
    tree.file("sub/a.txt", "a river\nno\n\tThe River Inn\n");
    const std::string oldReport =
        "SEARCHING FOR : \"OLD\" IN *.TXT\r\n\r\n\r\nLINE # ****************** /x.txt\r\n\r\n"
        "     1 old\r\n";
    const std::string records =
        "SEARCHING FOR : \"RIVER\" IN *.TXT\r\n\r\n"
        "\r\nLINE # ****************** " +
        (sub / "a.txt").string() +
        "\r\n\r\n"
        "     1 a river\r\n"
        "     3 The River Inn\r\n";
    const fs::path report = tree.root() / "same.txt";
    const fs::path screen = tree.root() / "screen.txt";

    struct Case {
        std::string command;  // run in sub, "$1" the program
        std::string before;   // the report's contents before the run, if any
        bool screenToFile;    // the final screen goes to screen.txt
    };
    const std::vector<Case> cases = {
        {R"(exec "$1" river '*.txt' ../same.txt > ../same.txt)", "", false},
        {R"(exec "$1" river '*.txt' ../same.txt >> ../same.txt)", "", false},
        {R"(exec "$1" river '*.txt' ../same.txt >> ../same.txt)", oldReport, false},
        {R"(exec "$1" river '*.txt' /dev/stdout > ../same.txt)", "", false},
        {R"(exec "$1" river '*.txt' /dev/fd/1 >> ../same.txt)", oldReport, false},
        // Another file as standard output still gets the screen.
        {R"(exec "$1" river '*.txt' ../same.txt > ../screen.txt)", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + (c.before.empty() ? "" : ", over an old report"));
        fs::remove(report);
        fs::remove(screen);
        if (!c.before.empty()) std::ofstream(report, std::ios::binary) << c.before;
        PlainOptions options;
        options.program = "/bin/sh";
        options.arguments = {"-c", c.command, "sh", MIRVO_BINARY};
        options.directory = sub.string();
        options.input = "c";
        const PlainResult result = runPlain(options);
        EXPECT_EQ(result.status, ExitStatus::exitCode(0)) << result.error;
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(readFile(report), records);
        if (c.screenToFile) {
            EXPECT_NE(readFile(screen).find("Output written to ../same.txt"), std::string::npos);
        }
    }

    // On a terminal, with standard output redirected to the report: the
    // screen is drawn on the terminal as ever.
    fs::remove(report);
    PtyOptions options;
    options.arguments = {"river", "*.txt", report.string()};
    options.directory = sub.string();
    options.outputFile = report.string();
    PtySession session(options);
    ASSERT_TRUE(session.waitForText("(C)urrent directory")) << session.screen().text();
    session.type("c");
    ASSERT_TRUE(session.waitForExit()) << session.screen().text();
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    EXPECT_NE(session.screen().rowText(21).find("Output written to " + report.string()),
              std::string::npos)
        << session.screen().text();
    EXPECT_EQ(readFile(report), records);
}

// `mirvo river '*.txt' /dev/stdout | cat`: the link /proc/self/fd/1 reads
// "pipe:[N]", no path; a pipe is no file a report may be. It once tried to
// create a file of that name in /proc/self/fd.
TEST(ReportTarget, ADescriptorLinkToAPipeIsRefused) {
    TempTree tree;
    tree.file("a.txt", "river\n");
    const std::string reason = "not a regular file; left as it is";
    for (const std::string report : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(report);
        PlainOptions options;
        options.arguments = {"river", "*.txt", report};
        options.directory = tree.root().string();
        options.input = "c";
        const PlainResult result = runPlain(options);
        EXPECT_EQ(result.status, ExitStatus::exitCode(2));
        EXPECT_EQ(result.output, "WILL NOT OVERWRITE " + report + "\r\n\r\n");
        EXPECT_EQ(result.error, "mirvo: " + report + ": " + reason + "\n");
    }
    EXPECT_EQ(listingOrder(tree.root()), std::vector<std::string>{"a.txt"});

    // With the user at a terminal, the refusal rings the bell there.
    PtyOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", R"("$1" river '*.txt' /dev/stdout | cat)", "sh", MIRVO_BINARY};
    options.directory = tree.root().string();
    PtySession session(options);
    ASSERT_TRUE(session.waitForExit()) << session.screen().text();
    EXPECT_EQ(session.screen().bells(), 1);
    EXPECT_NE(session.screen().text().find("WILL NOT OVERWRITE /dev/stdout"), std::string::npos)
        << session.screen().text();
    EXPECT_NE(session.screen().text().find("mirvo: /dev/stdout: " + reason), std::string::npos)
        << session.screen().text();
}

}  // namespace
}  // namespace mirvo::test
