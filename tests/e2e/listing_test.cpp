// Test labels: walks

// The real program's listings as the system gives them: complete while the
// terminal is resized and the job continued again and again, a directory that
// cannot be listed reported in the walk's order, and a file of another file
// system mounted on a file of the tree never read.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/private_mount.h"
#include "support/pty_session.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The report and totals a walk for "river" in *.txt gives, built as the tree
// is planted: files in the order of their directory's listing.
struct Expected {
    std::string report = referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n");
    std::int64_t files = 0;
    std::int64_t lines = 0;

    void scanned(const std::string& shown, const std::string& text) {
        const ReferenceScan scan = referenceScan("RIVER", referenceTextMode(text));
        ++files;
        lines += scan.lines;
        report += referenceRecords(shown, scan);
    }
    void unableToOpen(const std::string& shown, bool file) {
        files += file ? 1 : 0;
        report += referenceCrLf("\nUNABLE TO OPEN ********** " + shown + "\n");
    }
    std::string summary() const {
        return " " + grouped(lines) + " line(s) in " + grouped(files) + " file(s) searched.";
    }
    // 30000 as "30,000".
    static std::string grouped(std::int64_t value) {
        std::string digits = std::to_string(value);
        for (std::size_t at = digits.size(); at > 3; at -= 3)
            digits.insert(at - 3, ",");
        return digits;
    }
};

std::string textOf(int i) {
    return i % 7 == 0 ? "a river " + std::to_string(i) + "\n" : "nothing\n";
}

// While the walk lists directories of many thousand files, the terminal is
// resized and the job sent SIGCONT without a pause, until the run ends: each
// signal cuts the listing's read short where it comes. The report and the
// totals are the whole tree's.
TEST(Listing, ResizedAndContinuedWhileHugeDirectoriesAreListedLosesNoFile) {
    TempTree tree;
    TempTree outside;
    constexpr int perDirectory = 15000;
    for (const char* dir : {"one", "two"}) {
        for (int i = 0; i < perDirectory; ++i)
            tree.file(std::string(dir) + "/f" + std::to_string(i) + ".txt", textOf(i));
    }
    Expected e;
    for (const std::string& dir : listingOrder(tree.root())) {
        for (const std::string& name : listingOrder(tree.root() / dir))
            e.scanned((tree.root() / dir / name).string(), textOf(std::stoi(name.substr(1))));
    }
    const fs::path report = outside.root() / "r.txt";
    PtyOptions options;
    options.arguments = {"river", "*.txt", report.string()};
    options.directory = tree.root().string();
    PtySession session(options);
    ASSERT_TRUE(session.waitForText("(C)urrent directory")) << session.screen().text();
    session.type("c");
    const auto deadline = std::chrono::steady_clock::now() + defaultTimeout() * 20;
    int signals = 0;
    for (bool wide = false; !session.waitForExit(milliseconds(0)); wide = !wide, ++signals) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << session.screen().text();
        session.resize(wide ? 30 : 25, wide ? 100 : 80);
        if (signals % 4 == 0) session.sendSignal(SIGCONT);
    }
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0)) << session.screen().text();
    EXPECT_GT(signals, 0);
    EXPECT_TRUE(readFile(report) == e.report) << "the report is not the whole tree's";
    EXPECT_NE(session.screen().text().find(e.summary()), std::string::npos)
        << session.screen().text();
}

bool canRunAsNobody() {
    return ::geteuid() == 0 && fs::exists("/usr/bin/setpriv");
}

// A directory its user may not list is reported where the walk comes to it:
// after the files found before it (scanned by the walk's workers or not),
// before those after it, and no file counted for it.
TEST(Listing, ADirectoryThatCannotBeListedHasItsRecordInTheWalksOrder) {
    if (!canRunAsNobody()) {
        GTEST_SKIP() << "needs root and /usr/bin/setpriv: a directory cannot be made "
                        "unlistable for root";
    }
    TempTree tree;
    TempTree outside;
    fs::permissions(tree.root(), fs::perms::all);
    fs::permissions(outside.root(), fs::perms::all);
    for (int i = 0; i < 40; ++i) {
        tree.file("a/f" + std::to_string(i) + ".txt", textOf(i));
        tree.file("c/f" + std::to_string(i) + ".txt", textOf(i));
    }
    tree.file("top.txt", "river at the top\n");
    tree.file("b/x.txt", "river hidden\n");
    tree.file("c/d/x.txt", "river hidden deeper\n");
    const fs::path closed = tree.root() / "b";
    const fs::path deeper = tree.root() / "c" / "d";
    fs::permissions(closed, fs::perms::owner_all);
    fs::permissions(deeper, fs::perms::none);
    Expected e;
    const auto walk = [&](const auto& self, const fs::path& dir) -> void {
        if (dir == closed || dir == deeper) {
            e.unableToOpen(dir.string(), false);
            return;
        }
        for (const std::string& name : listingOrder(dir)) {
            if (name.ends_with(".txt")) e.scanned((dir / name).string(), readFile(dir / name));
        }
        for (const std::string& name : listingOrder(dir)) {
            if (fs::is_directory(dir / name)) self(self, dir / name);
        }
    };
    walk(walk, tree.root());

    const fs::path report = outside.root() / "r.txt";
    PtyOptions options;
    options.program = "/usr/bin/setpriv";
    options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                         MIRVO_BINARY,    "river",         "*.txt",          report.string()};
    options.directory = tree.root().string();
    PtySession session(options);
    ASSERT_TRUE(session.waitForText("(C)urrent directory")) << session.screen().text();
    session.type("c");
    ASSERT_TRUE(session.waitForExit(defaultTimeout() * 4)) << session.screen().text();
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0)) << session.screen().text();
    EXPECT_EQ(readFile(report), e.report);
    EXPECT_NE(session.screen().text().find(e.summary()), std::string::npos)
        << session.screen().text();
}

// A file of another file system mounted on a file of the tree (a bind mount
// of the kernel's /proc/version, of a tmpfs file) is not read: the entry is a
// file that cannot be opened, as one that is no plain file is.
TEST(Listing, AFileMountedOnATreeFileIsNotRead) {
    TempTree tree;
    TempTree outside;
    tree.file("a.txt", "a river\n");
    tree.file("b.txt", "river b\n");
    tree.file("sub/c.txt", "river c\n");
    tree.file("sub/d.txt", "river d\n");
    const fs::path mountPoint = outside.directory("mnt");
    const fs::path report = outside.root() / "r.txt";
    const fs::path screen = outside.root() / "screen.txt";
    const std::vector<fs::path> covered = {tree.root() / "b.txt", tree.root() / "sub" / "c.txt"};
    const PrivateMountRun onTmpfs = onPrivateTmpfs(mountPoint.string(), "1m", [&] {
        const fs::path secret = mountPoint / "secret";
        std::ofstream(secret) << "river secret from another file system\n";
        if (::mount(secret.c_str(), covered[0].c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount("/proc/version", covered[1].c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ADD_FAILURE() << "bind mount: " << std::strerror(errno);
            return false;
        }
        PlainOptions options;
        options.arguments = {"river", "*.txt", report.string()};
        options.directory = tree.root().string();
        options.input = "c";
        const PlainResult result = runPlain(options);
        std::ofstream(screen) << result.output;
        return result.status == ExitStatus::exitCode(0);
    });
    if (!onTmpfs.mounted) GTEST_SKIP() << kNoPrivateMount;
    ASSERT_TRUE(onTmpfs.passed) << readFile(screen);
    Expected e;
    for (const fs::path& dir : {tree.root(), tree.root() / "sub"}) {
        for (const std::string& name : listingOrder(dir)) {
            const fs::path path = dir / name;
            if (!name.ends_with(".txt")) continue;
            if (path == covered[0] || path == covered[1]) {
                e.unableToOpen(path.string(), true);
            } else {
                e.scanned(path.string(), readFile(path));
            }
        }
    }
    EXPECT_EQ(readFile(report), e.report);
    EXPECT_NE(readFile(screen).find(e.summary()), std::string::npos) << readFile(screen);
}

// The same on an overlay file system, whose files may show the devices of
// their layers: a file of another file system bind-mounted over one of its
// files is still not read.
TEST(Listing, AFileMountedOnAnOverlayFileIsNotRead) {
    TempTree outside;
    const fs::path mountPoint = outside.directory("mnt");
    const PrivateMountRun onTmpfs = onPrivateTmpfs(mountPoint.string(), "4m", [&] {
        for (const char* dir : {"lower/sub", "upper", "work", "merged"})
            fs::create_directories(mountPoint / dir);
        std::ofstream(mountPoint / "lower" / "a.txt") << "a river\n";
        std::ofstream(mountPoint / "lower" / "b.txt") << "river b\n";
        std::ofstream(mountPoint / "lower" / "sub" / "c.txt") << "river c\n";
        std::ofstream(mountPoint / "secret") << "river secret from another file system\n";
        const fs::path merged = mountPoint / "merged";
        const std::string layers = "lowerdir=" + (mountPoint / "lower").string() +
                                   ",upperdir=" + (mountPoint / "upper").string() +
                                   ",workdir=" + (mountPoint / "work").string();
        if (::mount("overlay", merged.c_str(), "overlay", 0, layers.c_str()) != 0) {
            std::cout << "[ NOTE ] no overlay file system here: " << std::strerror(errno) << "\n";
            return true;
        }
        // A copy up into the upper layer, beside the files of the lower one.
        std::ofstream(merged / "sub" / "d.txt") << "river d\n";
        const fs::path covered = merged / "b.txt";
        if (::mount("/proc/version", covered.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount((mountPoint / "secret").c_str(), (merged / "sub" / "c.txt").c_str(), nullptr,
                    MS_BIND, nullptr) != 0) {
            ADD_FAILURE() << "bind mount: " << std::strerror(errno);
            return false;
        }
        const fs::path report = outside.root() / "r.txt";
        PlainOptions options;
        options.arguments = {"river", "*.txt", report.string()};
        options.directory = merged.string();
        options.input = "c";
        const PlainResult result = runPlain(options);
        EXPECT_EQ(result.status, ExitStatus::exitCode(0)) << result.output;
        Expected e;
        for (const fs::path& dir : {merged, merged / "sub"}) {
            for (const std::string& name : listingOrder(dir)) {
                const fs::path path = dir / name;
                if (!name.ends_with(".txt")) continue;
                if (path == covered || path == merged / "sub" / "c.txt") {
                    e.unableToOpen(path.string(), true);
                } else {
                    e.scanned(path.string(), readFile(path));
                }
            }
        }
        EXPECT_EQ(readFile(report), e.report);
        EXPECT_NE(result.output.find(e.summary()), std::string::npos) << result.output;
        return true;
    });
    if (!onTmpfs.mounted) GTEST_SKIP() << kNoPrivateMount;
    EXPECT_TRUE(onTmpfs.passed);
}

}  // namespace
}  // namespace mirvo::test
