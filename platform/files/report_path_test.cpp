#include "platform/files/report_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/unique_fd.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

TEST(ReportPath, TheKernelsLinksToWhatHasNoPathAreToldFromPaths) {
    struct Case {
        std::string text;
        bool namesNoPath;
    };
    const std::vector<Case> cases = {
        {"pipe:[4026]", true},
        {"socket:[123456789]", true},
        {"net:[4026531840]", true},
        {"pid_for_children:[4026531836]", true},
        {"anon_inode:[eventfd]", true},
        {"anon_inode:inotify", true},
        // Paths, absolute or relative, even where they look alike.
        {"/dev/pts/3", false},
        {"/tmp/out.txt (deleted)", false},
        {"/memfd:name (deleted)", false},
        {"out.txt", false},
        {"pipe", false},
        {"pipe:[]", false},
        {":[12]", false},
        {"pipe:[12]x", false},
        {"pipe:[1a]", false},
        {"Pipe:[12]", false},
        {"sub/pipe:[12]", false},
        {"pipe:[12]/x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(namesNoPath(c.text), c.namesNoPath) << c.text;
    }
}

// `mirvo hello '*.txt' /dev/stdout | cat`: the link /proc/self/fd/1 reads
// "pipe:[N]", which was walked on as a name to create in /proc/self/fd.
TEST(ReportPath, APipeOrSocketReachedThroughTheDescriptorLinksIsNoReport) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd pipeRead(ends[0]);
    const UniqueFd pipeWrite(ends[1]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const UniqueFd socketOne(ends[0]);
    const UniqueFd socketTwo(ends[1]);
    const UniqueFd event(::eventfd(0, 0));
    ASSERT_TRUE(event.valid());

    for (const int fd : {pipeWrite.get(), socketOne.get(), event.get()}) {
        for (const std::string directory : {"/proc/self/fd/", "/dev/fd/"}) {
            const std::string path = directory + std::to_string(fd);
            SCOPED_TRACE(path);
            const ReportTarget target = openReportTarget(posixFileSystem(), path.c_str());
            EXPECT_EQ(target.result, ReportOpenResult::willNotOverwrite);
            EXPECT_EQ(target.kept, KeptBecause::notAFile);
            EXPECT_EQ(target.fd, -1);
            // Through it, as a directory, nothing is reached either.
            const std::string below = path + "/report.txt";
            const ReportTarget through = openReportTarget(posixFileSystem(), below.c_str());
            EXPECT_EQ(through.result, ReportOpenResult::cannotOpen);
            EXPECT_EQ(through.error, ENOTDIR);
        }
    }
    // Nothing reached the pipe.
    char byte = 0;
    ASSERT_EQ(::fcntl(pipeRead.get(), F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(pipeRead.get(), &byte, 1), -1);

    // Anywhere else such a text is a relative link like any other: to a file
    // of that name beside it.
    TempTree tree;
    fs::create_symlink("pipe:[12]", tree.root() / "report.txt");
    const std::string path = (tree.root() / "report.txt").string();
    const ReportTarget target = openReportTarget(posixFileSystem(), path.c_str());
    ASSERT_EQ(target.result, ReportOpenResult::opened);
    const UniqueFd opened(target.fd);
    EXPECT_TRUE(fs::is_regular_file(tree.root() / "pipe:[12]"));
}

// The link of a descriptor whose file was removed (or of a memfd, which never
// had a name) reads its old path and " (deleted)": no file of that name is
// made, nor anything written through it.
TEST(ReportPath, ADescriptorLinkToARemovedFileIsNoReport) {
    TempTree tree;
    const fs::path removed = tree.root() / "removed.txt";
    const UniqueFd file(::open(removed.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid());
    fs::remove(removed);
    const UniqueFd memory(::memfd_create("report", MFD_CLOEXEC));
    ASSERT_TRUE(memory.valid());
    for (const int fd : {file.get(), memory.get()}) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        SCOPED_TRACE(path);
        const ReportTarget target = openReportTarget(posixFileSystem(), path.c_str());
        EXPECT_EQ(target.result, ReportOpenResult::cannotOpen);
        EXPECT_EQ(target.error, ENOENT);
        EXPECT_EQ(target.fd, -1);
    }
    EXPECT_FALSE(fs::exists(tree.root() / "removed.txt (deleted)"));
    EXPECT_FALSE(fs::exists("/memfd:report (deleted)"));

    // A file that is named so, and open, is a report like any other.
    const fs::path named = tree.root() / "notes (deleted)";
    const UniqueFd open(::open(named.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(open.valid());
    const std::string path = "/proc/self/fd/" + std::to_string(open.get());
    const ReportTarget target = openReportTarget(posixFileSystem(), path.c_str());
    EXPECT_EQ(target.result, ReportOpenResult::opened);
    const UniqueFd opened(target.fd);
}

}  // namespace
}  // namespace mirvo
