// Test labels: walks

// Where a walk starts and what it never walks twice: the working directory
// itself, whatever its path names once the program runs, and no directory
// that is one of the levels above (bind mounts of an ancestor).

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/expected_screen.h"
#include "support/private_mount.h"
#include "support/pty_session.h"
#include "support/temp_tree.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;

// Records in a report: its "LINE # " lines.
int recordsIn(const std::string& report) {
    int count = 0;
    for (std::size_t at = report.find("LINE # "); at != std::string::npos;
         at = report.find("LINE # ", at + 1))
        ++count;
    return count;
}

// Runs mirvo for "river" in *.txt from `directory` in a terminal; `change`
// runs while the scope prompt waits, then `key` is typed. False (with the
// screen in `failure`) when the run did not end normally.
bool runChangingAtThePrompt(const fs::path& directory, const fs::path& report, std::string_view key,
                            const std::function<bool()>& change, std::string& failure) {
    PtyOptions options;
    options.arguments = {"river", "*.txt", report.string()};
    options.directory = directory.string();
    PtySession session(options);
    if (!session.waitForText(kScopePrompt)) {
        failure = "no prompt: " + session.output();
        return false;
    }
    if (!change()) {
        failure = "the change at the prompt failed";
        return false;
    }
    session.type(key);
    if (!session.waitForExit() || session.status() != ExitStatus::exitCode(0)) {
        failure = "the run did not end: " + describe(session.status()) + "\n" + session.output();
        return false;
    }
    return true;
}

// The working directory's parent renamed while the prompt waits, and a link
// to another tree put in its place: the walk searches the directory it was
// started in, shown by the path it was started by.
TEST(WalkRoot, ARenamedParentWithALinkInItsPlaceLeavesTheWalkInTheWorkingDirectory) {
    TempTree tree;
    tree.file("parent/work/mine.txt", "river mine\n");
    tree.file("other/work/theirs.txt", "river theirs\n");
    TempTree outside;
    const fs::path report = outside.root() / "out.txt";
    const fs::path work = tree.root() / "parent" / "work";

    std::string failure;
    ASSERT_TRUE(runChangingAtThePrompt(
        work, report, "c",
        [&] {
            fs::rename(tree.root() / "parent", tree.root() / "moved");
            fs::create_directory_symlink(tree.root() / "other", tree.root() / "parent");
            return true;
        },
        failure))
        << failure;

    const std::string text = readFile(report);
    EXPECT_NE(text.find("LINE # ****************** " + work.string() + "/mine.txt\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("theirs"), std::string::npos) << text;
    EXPECT_EQ(recordsIn(text), 1) << text;
}

// A file system mounted over the working directory after the program
// started: the directory itself is searched, as find . searches it, not
// what now covers its path.
TEST(WalkRoot, AFileSystemMountedOverTheWorkingDirectoryIsNotSearchedInstead) {
    TempTree outside;
    const fs::path scratch = outside.directory("scratch");
    const fs::path work = outside.directory("work");
    outside.file("work/mine.txt", "river mine\n");
    const fs::path report = outside.root() / "out.txt";
    const fs::path screen = outside.root() / "screen.txt";

    const PrivateMountRun run = onPrivateTmpfs(scratch.string(), "1m", [&] {
        std::string failure;
        const bool ran = runChangingAtThePrompt(
            work, report, "c",
            [&] {
                if (::mount("mirvo", work.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
                std::ofstream(work / "covering.txt") << "river covering\n";
                return true;
            },
            failure);
        std::ofstream(screen) << failure;
        return ran;
    });
    if (!run.mounted) GTEST_SKIP() << kNoPrivateMount;
    ASSERT_TRUE(run.passed) << readFile(screen);

    const std::string text = readFile(report);
    EXPECT_NE(text.find("LINE # ****************** " + work.string() + "/mine.txt\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("covering"), std::string::npos) << text;
    EXPECT_EQ(recordsIn(text), 1) << text;
}

// Bind mounts of the walk's root inside it: a plain one, and ten recursive
// ones, each copying every loop made before it (1,024 ways down to the one
// file). None is entered; the file has one record.
TEST(WalkLoops, ABindMountOfAnAncestorIsNotEntered) {
    struct Case {
        const char* name;
        int mounts;
        bool recursive;
    };
    const Case cases[] = {{"one bind mount", 1, false}, {"ten recursive bind mounts", 10, true}};
    for (const Case& c : cases) {
        TempTree outside;
        const fs::path top = outside.directory("top");
        const fs::path report = outside.root() / "out.txt";
        const fs::path screen = outside.root() / "screen.txt";

        const PrivateMountRun run = onPrivateTmpfs(top.string(), "1m", [&] {
            std::ofstream(top / "f.txt") << "river once\n";
            fs::create_directories(top / "a");
            std::ofstream(top / "a" / "g.txt") << "river twice\n";
            for (int i = 0; i < c.mounts; ++i) {
                const fs::path loop = top / "a" / ("loop" + std::to_string(i));
                fs::create_directory(loop);
                const unsigned long flags = MS_BIND | (c.recursive ? MS_REC : 0);
                if (::mount(top.c_str(), loop.c_str(), nullptr, flags, nullptr) != 0) return false;
            }
            PlainOptions options;
            options.arguments = {"river", "*.txt", report.string()};
            options.directory = (top / "a").string();
            options.input = "a";
            const PlainResult result = runPlain(options);
            std::ofstream(screen) << result.output;
            return result.status == ExitStatus::exitCode(0);
        });
        if (!run.mounted) GTEST_SKIP() << kNoPrivateMount;
        ASSERT_TRUE(run.passed) << c.name << "\n" << readFile(screen);

        const std::string text = readFile(report);
        EXPECT_EQ(recordsIn(text), 2) << c.name << "\n" << text;
        EXPECT_NE(text.find("LINE # ****************** " + top.string() + "/f.txt\r\n"),
                  std::string::npos)
            << c.name << "\n"
            << text;
        EXPECT_NE(text.find("LINE # ****************** " + top.string() + "/a/g.txt\r\n"),
                  std::string::npos)
            << c.name << "\n"
            << text;
    }
}

}  // namespace
}  // namespace mirvo::test
