#include "platform/files/report_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/forwarding_file_system.h"
#include "support/fault_file_system.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ReportFileTest : public ::testing::Test {
  protected:
    TempTree tree_;
    const fs::path dir_ = tree_.root();
};

TEST_F(ReportFileTest, WritesLineFeedsAsCarriageReturnLineFeed) {
    const fs::path path = dir_ / "out.txt";
    ReportFile report;
    ASSERT_EQ(report.open(posixFileSystem(), path.c_str()), ReportOpenResult::opened);
    report.writeText("SEARCHING FOR : \"X\" IN *.C\n\n");
    report.writeMatchLine(12, "We crossed the river at dawn.\n");
    report.writeMatchLine(1234567, "no line end");
    report.writeMatchLine(-5, "x\n");
    // The same records made ahead, as a worker makes them.
    std::string ahead;
    std::vector<std::uint32_t> ends;
    for (const auto& [number, line] : std::vector<std::pair<std::int64_t, std::string>>{
             {12, "We crossed the river at dawn.\n"}, {1234567, "no line end"}, {-5, "x\n"}}) {
        appendMatchRecord(ahead, number, line);
        ends.push_back(static_cast<std::uint32_t>(ahead.size()));
    }
    report.writeRecords(ahead, ends);
    EXPECT_TRUE(report.close());
    const std::string records =
        "    12 We crossed the river at dawn.\r\n"
        "1234567 no line end"
        "    -5 x\r\n";
    EXPECT_EQ(readAll(path), "SEARCHING FOR : \"X\" IN *.C\r\n\r\n" + records + records);
}

// An old report is emptied by clear(), once the search is sure to start.
TEST_F(ReportFileTest, EmptiesOnlyEmptyFilesAndOldReports) {
    const char* oldReport = "SEARCHING FOR : \"A\" IN *.C\r\n\r\n";
    struct Case {
        const char* what;
        const char* before;  // nullptr: no file
        // When set, the report is named through a link to the file.
        const char* link;
        ReportOpenResult result;
        const char* after;
    } cases[] = {
        {"a new file is created", nullptr, nullptr, ReportOpenResult::opened, ""},
        {"an empty file is used", "", nullptr, ReportOpenResult::opened, ""},
        {"an old report is emptied", oldReport, nullptr, ReportOpenResult::opened, ""},
        {"a source file is left alone", "int main() {}\n", nullptr,
         ReportOpenResult::willNotOverwrite, "int main() {}\n"},
        {"a near miss is left alone", "SEARCHING FOR : A", nullptr,
         ReportOpenResult::willNotOverwrite, "SEARCHING FOR : A"},
        {"a file of one line feed is left alone", "\n", nullptr, ReportOpenResult::willNotOverwrite,
         "\n"},
        // As a shell's `>` would: a link to a file that does not exist yet
        // creates it, a link to an old report empties it.
        {"a dangling link creates its target", nullptr, "link.txt", ReportOpenResult::opened, ""},
        {"a link to an old report empties it", oldReport, "link.txt", ReportOpenResult::opened, ""},
        {"a link to a source file leaves it alone", "int x;\n", "link.txt",
         ReportOpenResult::willNotOverwrite, "int x;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir_ / "report.txt";
        const fs::path link = dir_ / "link.txt";
        fs::remove(path);
        fs::remove(link);
        if (c.before != nullptr) writeAll(path, c.before);
        if (c.link != nullptr) fs::create_symlink("report.txt", link);
        ReportFile report;
        EXPECT_EQ(report.open(posixFileSystem(), (c.link != nullptr ? link : path).c_str()),
                  c.result);
        // Opened, an old report still holds what it held: a run that ends
        // before its search starts leaves it as it was.
        if (c.before != nullptr) {
            EXPECT_EQ(readAll(path), c.before);
        }
        report.clear();
        report.close();
        EXPECT_EQ(fs::exists(path), c.before != nullptr || c.result == ReportOpenResult::opened);
        if (fs::exists(path)) {
            EXPECT_EQ(readAll(path), c.after);
        }
        if (c.link != nullptr) {
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
}

// Each refusal keeps the system's reason, for the line on standard error.
TEST_F(ReportFileTest, CannotOpenADirectoryOrAMissingDirectory) {
    ReportFile report;
    EXPECT_EQ(report.open(posixFileSystem(), dir_.c_str()), ReportOpenResult::cannotOpen);
    EXPECT_EQ(report.openError(), EISDIR);
    EXPECT_EQ(report.open(posixFileSystem(), (dir_.string() + "/").c_str()),
              ReportOpenResult::cannotOpen);
    EXPECT_EQ(report.openError(), EISDIR);
    EXPECT_EQ(report.open(posixFileSystem(), (dir_ / "missing" / "out.txt").c_str()),
              ReportOpenResult::cannotOpen);
    EXPECT_EQ(report.openError(), ENOENT);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_EQ(report.open(posixFileSystem(), ""), ReportOpenResult::cannotOpen);
    EXPECT_EQ(report.openError(), ENOENT);
    // A name that must be a directory is never created as a file.
    EXPECT_EQ(report.open(posixFileSystem(), (dir_.string() + "/out.txt/").c_str()),
              ReportOpenResult::cannotOpen);
    EXPECT_EQ(report.openError(), ENOENT);
    EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
    // A file where a directory is expected.
    writeAll(dir_ / "plain", "");
    EXPECT_EQ(report.open(posixFileSystem(), (dir_ / "plain" / "out.txt").c_str()),
              ReportOpenResult::cannotOpen);
    EXPECT_EQ(report.openError(), ENOTDIR);
    // Steps up and down the path are taken as the system takes them.
    fs::create_directory(dir_ / "sub");
    EXPECT_EQ(report.open(posixFileSystem(), (dir_.string() + "/sub/../sub/./out.txt").c_str()),
              ReportOpenResult::opened);
    report.close();
    EXPECT_TRUE(fs::exists(dir_ / "sub" / "out.txt"));
}

// Anything but a file of ours, /dev/null or a terminal is refused, and
// neither written nor emptied.
TEST_F(ReportFileTest, DevicesPipesAndKernelFilesAreRefused) {
    const bool root = ::geteuid() == 0;
    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    makeSocket(dir_ / "socket");
    // A block device node that names no attached device: were it ever
    // opened, the open would fail and the answer be another one.
    const bool blockNode =
        root && ::mknod((dir_ / "block").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0;

    struct Case {
        std::string path;
        ReportOpenResult result;
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"/dev/null", ReportOpenResult::opened},
        {slaveName, ReportOpenResult::opened},
        {"/dev/zero", ReportOpenResult::willNotOverwrite},
        {"/dev/full", ReportOpenResult::willNotOverwrite},
        {"/dev/tty0", ReportOpenResult::opened, true},
        {(dir_ / "fifo").string(), ReportOpenResult::willNotOverwrite},
        {(dir_ / "socket").string(), ReportOpenResult::willNotOverwrite},
        {(dir_ / "block").string(), ReportOpenResult::willNotOverwrite, true},
        // Kernel files: they say their size is 0, and some read empty.
        {"/proc/self/comm", ReportOpenResult::willNotOverwrite},
        {"/proc/self/clear_refs", ReportOpenResult::willNotOverwrite},
        {"/proc/sys/kernel/hostname", ReportOpenResult::willNotOverwrite},
        {"/sys/kernel/mm/transparent_hugepage/enabled", ReportOpenResult::willNotOverwrite},
        {"/sys/power/state", ReportOpenResult::willNotOverwrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if ((c.needsRoot && !root) || (c.path == dir_ / "block" && !blockNode)) continue;
        struct stat before {};
        if (::stat(c.path.c_str(), &before) != 0) continue;  // not on this system
        const bool readable = S_ISREG(before.st_mode) && ::access(c.path.c_str(), R_OK) == 0;
        const std::string content = readable ? readAll(c.path) : "";
        ReportFile report;
        EXPECT_EQ(report.open(posixFileSystem(), c.path.c_str()), c.result);
        EXPECT_EQ(report.isOpen(), c.result == ReportOpenResult::opened);
        report.close();
        if (readable) {
            EXPECT_EQ(readAll(c.path), content);
        }
    }
    // Nothing reached the terminal, although it was accepted: nothing was
    // written to it.
    char byte;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::read(master, &byte, 1), -1);
    ::close(master);
    ::close(slave);
}

// The rules of the kernel's protected_symlinks and protected_regular, kept
// whatever the system's settings: in a sticky directory anyone may write to,
// a link is followed and an existing file used only when they belong to the
// user or to the directory's owner. Planting entries for another user needs
// root.
TEST_F(ReportFileTest, EntriesPlantedInASharedStickyDirectoryAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root";
    constexpr uid_t other = 65534;
    constexpr uid_t owner = 4321;  // the shared directory's owner in some cases
    struct Case {
        const char* what;
        mode_t sharedMode;
        uid_t sharedOwner;
        // Planted in shared/: "link" (to private/target.txt), "dirlink" (to
        // private/), "chain" (a link of the user to shared2/link, planted
        // there by `entryOwner`), or "file" holding `content`.
        const char* entry;
        uid_t entryOwner;
        const char* report;  // relative to the test's directory
        ReportOpenResult result;
        bool targetCreated;  // private/target.txt or private/found.txt
        const char* content = "";
    } cases[] = {
        {"another user's link", 01777, 0, "link", other, "shared/found.txt",
         ReportOpenResult::willNotOverwrite, false},
        {"the user's own link", 01777, 0, "link", 0, "shared/found.txt", ReportOpenResult::opened,
         true},
        {"the directory owner's link", 01777, owner, "link", owner, "shared/found.txt",
         ReportOpenResult::opened, true},
        {"another user's link to a directory", 01777, 0, "dirlink", other, "shared/sub/found.txt",
         ReportOpenResult::cannotOpen, false},
        {"the user's link to another user's link", 01777, 0, "chain", other, "shared/found.txt",
         ReportOpenResult::willNotOverwrite, false},
        {"another user's empty file", 01777, 0, "file", other, "shared/found.txt",
         ReportOpenResult::willNotOverwrite, false},
        {"another user's old report", 01777, 0, "file", other, "shared/found.txt",
         ReportOpenResult::willNotOverwrite, false, "SEARCHING FOR : \"X\" IN *\r\n"},
        {"the directory owner's empty file", 01777, owner, "file", owner, "shared/found.txt",
         ReportOpenResult::opened, false},
        // Not sticky, or not writable by all: the rules do not apply.
        {"a link in a directory that is not sticky", 0777, 0, "link", other, "shared/found.txt",
         ReportOpenResult::opened, true},
        {"a link in a sticky directory not writable by all", 01775, 0, "link", other,
         "shared/found.txt", ReportOpenResult::opened, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "private");
        fs::create_directories(dir_ / "shared");
        fs::create_directories(dir_ / "shared2");
        ASSERT_EQ(::chmod((dir_ / "private").c_str(), 0755), 0);
        for (const char* shared : {"shared", "shared2"}) {
            ASSERT_EQ(::chown((dir_ / shared).c_str(), c.sharedOwner, 0), 0);
            ASSERT_EQ(::chmod((dir_ / shared).c_str(), c.sharedMode), 0);
        }
        const fs::path planted =
            dir_ / "shared" / (std::strcmp(c.entry, "dirlink") == 0 ? "sub" : "found.txt");
        const std::string entry = c.entry;
        if (entry == "link") fs::create_symlink(dir_ / "private" / "target.txt", planted);
        if (entry == "dirlink") fs::create_symlink(dir_ / "private", planted);
        if (entry == "chain") {
            fs::create_symlink(dir_ / "private" / "target.txt", dir_ / "shared2" / "link");
            ASSERT_EQ(::lchown((dir_ / "shared2" / "link").c_str(), c.entryOwner, 0), 0);
            fs::create_symlink(dir_ / "shared2" / "link", planted);
        }
        if (entry == "file") writeAll(planted, c.content);
        if (entry != "chain") {
            ASSERT_EQ(::lchown(planted.c_str(), c.entryOwner, 0), 0);
        }

        ReportFile report;
        EXPECT_EQ(report.open(posixFileSystem(), (dir_ / c.report).c_str()), c.result);
        report.close();
        EXPECT_EQ(fs::exists(dir_ / "private" / "target.txt") ||
                      fs::exists(dir_ / "private" / "found.txt"),
                  c.targetCreated);
        if (entry == "file") {
            struct stat st {};
            ASSERT_EQ(::stat(planted.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.entryOwner);
            if (c.result != ReportOpenResult::opened) {
                EXPECT_EQ(readAll(planted), c.content);
            }
        }
    }
}

// The same rules for an ordinary user, in a child that is one: root's link
// in root's shared directory is the directory owner's, and is followed;
// another user's is not.
TEST_F(ReportFileTest, AnOrdinaryUserFollowsTheSharedDirectoryOwnersLinksOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root";
    constexpr uid_t user = 65534;
    fs::create_directories(dir_ / "shared");
    fs::create_directories(dir_ / "mine");
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir_ / "shared").c_str(), 01777), 0);
    ASSERT_EQ(::chown((dir_ / "mine").c_str(), user, user), 0);
    fs::create_symlink(dir_ / "mine" / "a.txt", dir_ / "shared" / "root.txt");
    fs::create_symlink(dir_ / "mine" / "b.txt", dir_ / "shared" / "other.txt");
    ASSERT_EQ(::lchown((dir_ / "shared" / "other.txt").c_str(), 4321, 0), 0);
    for (const auto& [name, expected] :
         {std::pair{"root.txt", ReportOpenResult::opened},
          std::pair{"other.txt", ReportOpenResult::willNotOverwrite}}) {
        SCOPED_TRACE(name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(100);
            ReportFile report;
            ::_exit(
                static_cast<int>(report.open(posixFileSystem(), (dir_ / "shared" / name).c_str())));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(expected));
    }
    EXPECT_TRUE(fs::exists(dir_ / "mine" / "a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "mine" / "b.txt"));
}

// ---------------------------------------------------------------------------
// Failed writes.

std::string crLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A run's records, as written and as they must stand on disk.
struct Records {
    std::vector<std::function<void(ReportFile&)>> writes;
    std::vector<std::string> onDisk;

    void text(std::string text) {
        writes.push_back([text](ReportFile& r) { r.writeText(text); });
        onDisk.push_back(crLf(text));
    }
    void header(std::string path) {
        writes.push_back([path](ReportFile& r) {
            r.writeTextPart("\nLINE # ****************** ");
            r.writeTextPart(path);
            r.writeText("\n\n");
        });
        onDisk.push_back(crLf("\nLINE # ****************** " + path + "\n\n"));
    }
    static std::string matchOnDisk(std::int64_t number, const std::string& line) {
        std::string field = std::to_string(number);
        field.insert(0, field.size() < 6 ? 6 - field.size() : 0, ' ');
        return field + " " + crLf(line);
    }
    void match(std::int64_t number, std::string line) {
        writes.push_back([number, line](ReportFile& r) { r.writeMatchLine(number, line); });
        onDisk.push_back(matchOnDisk(number, line));
    }
    // Match lines made beforehand and written together, as a worker's are.
    void matchesMadeAhead(std::vector<std::pair<std::int64_t, std::string>> lines) {
        writes.push_back([lines](ReportFile& r) {
            std::string bytes;
            std::vector<std::uint32_t> ends;
            for (const auto& [number, line] : lines) {
                appendMatchRecord(bytes, number, line);
                ends.push_back(static_cast<std::uint32_t>(bytes.size()));
            }
            r.writeRecords(bytes, ends);
        });
        for (const auto& [number, line] : lines)
            onDisk.push_back(matchOnDisk(number, line));
    }
    std::string whole() const {
        std::string all;
        for (const std::string& r : onDisk)
            all += r;
        return all;
    }
    // The longest run of whole records within the first `bytes`.
    std::string keptWithin(std::size_t bytes) const {
        std::string kept;
        for (const std::string& r : onDisk) {
            if (kept.size() + r.size() > bytes) break;
            kept += r;
        }
        return kept;
    }
};

Records aRun() {
    Records run;
    run.text("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n");
    for (int file = 0; file < 40; ++file) {
        run.header("/w/dir/file" + std::to_string(file) + ".txt");
        // Every other file's lines (the first file's among them) come made
        // ahead, all in one write.
        std::vector<std::pair<std::int64_t, std::string>> ahead;
        for (int line = 1; line < 60; line += 3) {
            std::string text = "the river " + std::string(file * 7 % 90, '~') + "\n";
            if (file % 2 == 1) {
                run.match(line * 1000 + file, std::move(text));
            } else {
                ahead.emplace_back(line * 1000 + file, std::move(text));
            }
        }
        if (!ahead.empty()) run.matchesMadeAhead(std::move(ahead));
        // A record longer than the program's buffer, written in pieces.
        if (file == 20) run.match(5, std::string(150 * 1024, 'r') + "\n");
    }
    run.match(999999, "a last line without a line end");
    return run;
}

// A report that no one can read when the run ends (removed with no name
// left, its file system unmounted) counts as a failed write; one that kept
// or found another name holds every record there.
TEST_F(ReportFileTest, AReportNoOneCanReadAnyMoreFails) {
    const fs::path path = dir_ / "out.txt";
    const fs::path other = dir_ / "other.txt";
    const struct {
        const char* what;
        std::function<void(FaultFileSystem&)> change;
        bool fails;
        fs::path holder;  // where the records are to be read
    } cases[] = {
        {"left as it is", [](FaultFileSystem&) {}, false, path},
        {"removed", [&](FaultFileSystem&) { fs::remove(path); }, true, {}},
        {"removed, with another name left",
         [&](FaultFileSystem&) {
             fs::create_hard_link(path, other);
             fs::remove(path);
         },
         false, other},
        {"renamed", [&](FaultFileSystem&) { fs::rename(path, other); }, false, other},
        {"on a file system unmounted", [](FaultFileSystem& f) { f.unmountAll(); }, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        fs::remove(other);
        FaultFileSystem faults;
        ReportFile report;
        ASSERT_EQ(report.open(faults, path.c_str()), ReportOpenResult::opened);
        report.writeText("SEARCHING FOR : \"A\" IN *\n\n");
        c.change(faults);
        report.writeMatchLine(1, "a\n");
        report.checkItsFile();
        EXPECT_EQ(report.close(), !c.fails);
        EXPECT_EQ(report.writeError(), c.fails ? ENOENT : 0);
        if (!c.fails) {
            EXPECT_EQ(readAll(c.holder), "SEARCHING FOR : \"A\" IN *\r\n\r\n     1 a\r\n");
        }
    }
}

TEST_F(ReportFileTest, AFailedWriteCutsTheReportBackToItsLastWholeRecord) {
    const Records run = aRun();
    const std::string whole = run.whole();
    std::vector<std::size_t> budgets = {
        0, 1, 17, 60 * 1024, 64 * 1024, 64 * 1024 + 1, whole.size() - 1, whole.size()};
    // Around every record's end, and inside the long record.
    std::size_t end = 0;
    for (const std::string& r : run.onDisk) {
        end += r.size();
        if (budgets.size() < 40 || r.size() > 64 * 1024) {
            budgets.insert(budgets.end(), {end - 1, end, end + 1, end - r.size() / 2});
        }
    }
    for (const int error : {ENOSPC, EFBIG, EIO}) {
        for (const std::size_t bytes : budgets) {
            SCOPED_TRACE(std::string(std::strerror(error)) + " after " + std::to_string(bytes) +
                         " of " + std::to_string(whole.size()) + " bytes");
            const fs::path path = dir_ / "out.txt";
            fs::remove(path);
            // The report's disk takes `bytes` more, then its writes fail
            // with `error`.
            FaultFileSystem faults;
            ReportFile report;
            ASSERT_EQ(report.open(faults, path.c_str()), ReportOpenResult::opened);
            faults.limitRoom(bytes, error);
            const bool fits = bytes >= whole.size();
            for (const auto& write : run.writes)
                write(report);
            EXPECT_EQ(report.close(), fits);
            EXPECT_EQ(report.failed(), !fits);
            EXPECT_EQ(report.writeError(), fits ? 0 : error);
            const std::string kept = readAll(path);
            // Compared by size and position first: the texts are long.
            ASSERT_EQ(kept.size(), run.keptWithin(bytes).size());
            EXPECT_TRUE(kept == run.keptWithin(bytes));
        }
    }
}

// At the end of a run cut short (a signal, out of memory) a record may be
// under way: it is left out, also where its beginning already reached the
// file.
TEST_F(ReportFileTest, FlushLeavesOutAnUnfinishedRecord) {
    for (const std::size_t started : {std::size_t{10}, std::size_t{100 * 1024}}) {
        SCOPED_TRACE(started);
        const fs::path path = dir_ / "out.txt";
        fs::remove(path);
        ReportFile report;
        ASSERT_EQ(report.open(posixFileSystem(), path.c_str()), ReportOpenResult::opened);
        report.writeText("SEARCHING FOR : \"A\" IN *\n\n");
        report.writeMatchLine(3, "a\n");
        report.startMatchLine(4);
        report.writeTextPart(std::string(started, 'a'));
        report.flush();
        EXPECT_TRUE(report.close());
        EXPECT_EQ(readAll(path), "SEARCHING FOR : \"A\" IN *\r\n\r\n     3 a\r\n");
    }
}

// Whole records reach the file within about a second, whether more records
// follow or the walk only goes on; an unfinished record waits for its end.
TEST_F(ReportFileTest, WholeRecordsReachTheFileWithinAboutASecond) {
    const fs::path path = dir_ / "out.txt";
    static std::int64_t now = 0;
    ReportFile report([] { return now; });
    ASSERT_EQ(report.open(posixFileSystem(), path.c_str()), ReportOpenResult::opened);
    const std::string header = "SEARCHING FOR : \"A\" IN *\r\n\r\n";
    report.writeText("SEARCHING FOR : \"A\" IN *\n\n");
    now += 1100;
    report.writeMatchLine(1, "a\n");
    EXPECT_EQ(readAll(path), header + "     1 a\r\n");

    report.writeMatchLine(2, "a\n");
    now += 900;
    report.flushIfDue();
    EXPECT_EQ(readAll(path), header + "     1 a\r\n");
    now += 200;
    report.flushIfDue();
    EXPECT_EQ(readAll(path), header + "     1 a\r\n     2 a\r\n");

    report.startMatchLine(3);
    report.writeTextPart("a");
    now += 1100;
    report.flushIfDue();
    EXPECT_EQ(readAll(path), header + "     1 a\r\n     2 a\r\n");
    report.endRecord();
    EXPECT_TRUE(report.close());
    EXPECT_EQ(readAll(path), header + "     1 a\r\n     2 a\r\n     3 a");
}

// Whatever cuts a run short after the buffer filled and went out (kill -9,
// a second signal), the file ends on a whole record; only a record that
// fills the buffer alone goes out in pieces.
TEST_F(ReportFileTest, AFullBufferReachesTheFileOnAWholeRecord) {
    const fs::path path = dir_ / "out.txt";
    // A clock that never makes a flush due: only a full buffer writes.
    ReportFile report([] { return std::int64_t{0}; });
    ASSERT_EQ(report.open(posixFileSystem(), path.c_str()), ReportOpenResult::opened);
    // Records of 7 + 94 + 2 bytes in the file: none ends on the buffer's
    // edge, 64 KiB being no multiple of 103.
    const std::string line = std::string(94, 'a') + "\n";
    std::int64_t records = 0;
    while (fs::file_size(path) < 3 * 64 * 1024) {
        report.writeMatchLine(++records, line);
        ASSERT_EQ(fs::file_size(path) % 103, 0u) << "after record " << records;
    }
    // A record longer than the buffer goes out in pieces; cut short by the
    // end of the run, what went out of it is cut back off.
    report.startMatchLine(++records);
    report.writeTextPart(std::string(200 * 1024, 'b'));
    EXPECT_NE(fs::file_size(path) % 103, 0u);
    report.flush();
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(records - 1) * 103);
    EXPECT_TRUE(report.close());
}

TEST_F(ReportFileTest, DevNullIsWritten) {
    ReportFile report;
    ASSERT_EQ(report.open(posixFileSystem(), "/dev/null"), ReportOpenResult::opened);
    report.writeText("fine\n");
    EXPECT_TRUE(report.close());
    EXPECT_FALSE(report.failed());
}

// ---------------------------------------------------------------------------
// A terminal as the report.

// Records that hold what a terminal would act on, in an argument, a name and
// lines, each way a record is written.
void writeHostileRecords(ReportFile& report) {
    report.writeText("SEARCHING FOR : \"RIVER\x1b[2J\" IN *.TXT\n\n");
    report.writeTextPart("\nLINE # ****************** ");
    report.writeTextPart("/t/n\x1b]2;NAMETITLE\x07\r.txt");
    report.writeText("\n\n");
    report.writeMatchLine(
        1, "river \x1b]2;PWNED\x07 caf\xc3\xa9\t\xe6\x97\xa5\xe6\x9c\xac \xc2\x9b\x9b\x7f\xff\n");
    std::string ahead;
    appendMatchRecord(ahead, 2, "river\x1b[31m red\x08\n");
    const std::uint32_t ends[] = {static_cast<std::uint32_t>(ahead.size())};
    report.writeRecords(ahead, ends);
}

// A file gets every byte as it is; a terminal a '?' for each byte it would
// act on, its line ends, tabs and UTF-8 kept.
TEST_F(ReportFileTest, ATerminalIsSentWhatItShowsOfTheRecordsAFileTheirBytes) {
    const fs::path path = dir_ / "out.txt";
    ReportFile file;
    ASSERT_EQ(file.open(posixFileSystem(), path.c_str()), ReportOpenResult::opened);
    EXPECT_FALSE(file.onTerminal());
    writeHostileRecords(file);
    EXPECT_TRUE(file.close());
    EXPECT_EQ(readAll(path),
              "SEARCHING FOR : \"RIVER\x1b[2J\" IN *.TXT\r\n\r\n"
              "\r\nLINE # ****************** /t/n\x1b]2;NAMETITLE\x07\r.txt\r\n\r\n"
              "     1 river \x1b]2;PWNED\x07 caf\xc3\xa9\t\xe6\x97\xa5\xe6\x9c\xac "
              "\xc2\x9b\x9b\x7f\xff\r\n"
              "     2 river\x1b[31m red\x08\r\n");

    ReportFile null;
    ASSERT_EQ(null.open(posixFileSystem(), "/dev/null"), ReportOpenResult::opened);
    EXPECT_FALSE(null.onTerminal());
    EXPECT_TRUE(null.close());

    // Raw, so that the bytes arrive as they were written.
    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    termios modes{};
    ::tcgetattr(slave, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(slave, TCSANOW, &modes);
    ReportFile terminal;
    ASSERT_EQ(terminal.open(posixFileSystem(), slaveName), ReportOpenResult::opened);
    EXPECT_TRUE(terminal.onTerminal());
    writeHostileRecords(terminal);
    EXPECT_TRUE(terminal.close());
    std::string received;
    char bytes[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(master, bytes, sizeof bytes)) > 0;)
        received.append(bytes, static_cast<std::size_t>(n));
    ::close(master);
    ::close(slave);
    EXPECT_EQ(received,
              "SEARCHING FOR : \"RIVER?[2J\" IN *.TXT\r\n\r\n"
              "\r\nLINE # ****************** /t/n?]2;NAMETITLE??.txt\r\n\r\n"
              "     1 river ?]2;PWNED? caf\xc3\xa9\t\xe6\x97\xa5\xe6\x9c\xac ????\r\n"
              "     2 river?[31m red?\r\n");
}

// Takes every report for a terminal: what a terminal is sent lands in a file
// that the test reads back whole.
class EveryReportATerminal final : public ForwardingFileSystem {
  public:
    EveryReportATerminal() : ForwardingFileSystem(posixFileSystem()) {}
    bool isTerminal(int) override { return true; }
};

// A record longer than what is left of the buffer goes out in pieces: a
// character or a carriage return, line feed cut at the piece's end waits for
// the rest, and shows whole.
TEST_F(ReportFileTest, OnATerminalACharacterCutAtTheBufferEndShowsWhole) {
    constexpr std::size_t bufferSize = 64 * 1024;
    const std::string tail = "\xe6\x97\xa5\xc3\xa9\xc2\x9b\x1b\n\rx\xf0\x9f\x98\x80\n";
    const std::string shownTail = "\xe6\x97\xa5\xc3\xa9??\r\n?x\xf0\x9f\x98\x80\r\n";
    // Records before it that are shown shorter than their bytes.
    const std::string before = "\xc2\x9b\xc2\x9b\n";
    for (std::size_t cut = 0; cut <= 18; ++cut) {
        SCOPED_TRACE(cut);
        const fs::path path = dir_ / "out.txt";
        fs::remove(path);
        EveryReportATerminal terminalFs;
        static std::int64_t now = 0;
        ReportFile report([] { return now; });
        ASSERT_EQ(report.open(terminalFs, path.c_str()), ReportOpenResult::opened);
        ASSERT_TRUE(report.onTerminal());
        report.writeText(before);
        now += 2000;
        report.writeText(before);
        // Alone in the buffer, the long record fills it `cut` bytes into its
        // tail (each line feed there written as CR LF) and goes out in
        // pieces from there.
        report.writeText(std::string(bufferSize - cut, 'a') + tail);
        report.writeText("end\n");
        EXPECT_TRUE(report.close());
        const std::string shownBefore = "??\r\n";
        EXPECT_EQ(readAll(path), shownBefore + shownBefore + std::string(bufferSize - cut, 'a') +
                                     shownTail + "end\r\n");
    }
}

}  // namespace
}  // namespace mirvo
