// Every way the file code opens a descriptor gives it back, on success and on
// each way out of failure: the descriptors in /proc/self/fd are counted
// before and after.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/input_file.h"
#include "platform/files/posix/open_path.h"
#include "platform/files/report_file.h"
#include "platform/files/unique_fd.h"
#include "platform/files/working_directory.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// The iterator's own descriptor is open while it reads and is counted too; it adds the same to
// every count, so differences between counts hold.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A chain of directories whose path is over twice the system's limit, made
// and taken down through descriptors (the path itself cannot be used).
class DeepChain {
  public:
    explicit DeepChain(const fs::path& top) : path_(top.string()) {
        levels_.emplace_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Each turn adds 201 bytes, a slash and the name, until the path passes 8392 bytes with a
        // PATH_MAX of 4096. Every level stays open, as later steps and the removal work relative
        // to its descriptor.
        while (path_.size() <= 2 * PATH_MAX + 200) {
            EXPECT_EQ(::mkdirat(levels_.back().get(), name_.c_str(), 0755), 0);
            levels_.emplace_back(
                ::openat(levels_.back().get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            path_ += '/' + name_;
        }
        const UniqueFd file(
            ::openat(levels_.back().get(), "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        EXPECT_EQ(::write(file.get(), "text\n", 5), 5);
    }
    ~DeepChain() {
        ::unlinkat(levels_.back().get(), "f.txt", 0);
        // Deepest first, since a directory must be empty to be removed. It stops before level 0,
        // the directory the caller gave, which is only closed.
        for (std::size_t i = levels_.size() - 1; i > 0; --i) {
            levels_[i].reset();
            ::unlinkat(levels_[i - 1].get(), name_.c_str(), AT_REMOVEDIR);
        }
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    // The deepest directory's path.
    const std::string& path() const { return path_; }

  private:
    // 200 bytes stay under the usual limit of 255 for one name, so only the whole path is too
    // long.
    const std::string name_ = std::string(200, 'd');
    std::string path_;
    std::vector<UniqueFd> levels_;
};

TEST(DescriptorOwners, EveryOpeningGivesItsDescriptorsBack) {
    TempTree tree;
    const std::string file = tree.file("a.txt", std::string(3 * inputBlockSize + 7, 'x')).string();
    const std::string directory = tree.directory("sub").string();
    const std::string fifo = (tree.root() / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string report = (tree.root() / "report.txt").string();
    const DeepChain deep(tree.root());
    const std::string deepFile = deep.path() + "/f.txt";

    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"an input file read to its end",
         [&] {
             InputFile in(posixFileSystem(), file);
             EXPECT_TRUE(in.isOpen());
             while (in.read().size > 0) {
             }
         }},
        {"an input file left unread",
         [&] { EXPECT_TRUE(InputFile(posixFileSystem(), file).isOpen()); }},
        {"a directory refused as an input file",
         [&] { EXPECT_FALSE(InputFile(posixFileSystem(), directory).isOpen()); }},
        {"a pipe refused as an input file",
         [&] { EXPECT_FALSE(InputFile(posixFileSystem(), fifo).isOpen()); }},
        {"an input file beyond the path limit",
         [&] {
             InputFile in(posixFileSystem(), deepFile);
             ASSERT_TRUE(in.isOpen());
             EXPECT_EQ(in.read().size, 5u);
         }},
        {"a path beyond the limit with a missing step",
         [&] {
             // Opened in three steps; the second meets the missing one.
             std::string missing = deep.path();
             missing.insert(PATH_MAX + 1000, "/none");
             EXPECT_EQ(openPath(missing + "/f.txt", O_RDONLY), -1);
         }},
        {"a path beyond the limit ending in a name too long to exist",
         [&] {
             EXPECT_EQ(openPath(deep.path() + "/" + std::string(PATH_MAX + 10, 'n'), O_RDONLY), -1);
             EXPECT_EQ(errno, ENAMETOOLONG);
         }},
        {"the file system of a directory beyond the path limit",
         [&] { EXPECT_FALSE(fileSystemRoot(posixFileSystem(), deep.path()).empty()); }},
        {"a report opened and closed",
         [&] {
             ReportFile out;
             ASSERT_EQ(out.open(posixFileSystem(), report.c_str()), ReportOpenResult::opened);
             EXPECT_TRUE(out.close());
         }},
        {"a report opened and dropped",
         [&] {
             ReportFile out;
             EXPECT_EQ(out.open(posixFileSystem(), report.c_str()), ReportOpenResult::opened);
         }},
        {"a report opened twice",
         [&] {
             ReportFile out;
             EXPECT_EQ(out.open(posixFileSystem(), report.c_str()), ReportOpenResult::opened);
             EXPECT_EQ(out.open(posixFileSystem(), report.c_str()), ReportOpenResult::opened);
         }},
        {"a report refused",
         [&] {
             ReportFile out;
             EXPECT_NE(out.open(posixFileSystem(), file.c_str()), ReportOpenResult::opened);
         }},
        {"room made for descriptors", [&] { posixFileSystem().makeRoomForDescriptors(300); }},
        {"room asked for beyond any limit",
         [&] { posixFileSystem().makeRoomForDescriptors(std::size_t{1} << 40); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = openDescriptors();
        c.run();
        EXPECT_EQ(openDescriptors(), before);
    }
}

// A batch holds no more descriptors than it says beyond those it opened and
// gave, each one it was given is closed once enough wait or it is told to
// close them or it opens more, and it leaves none behind. Where the kernel
// gives no ring it opens and closes each alone; the bounds hold either way.
TEST(DescriptorOwners, AFileBatchHoldsAFewAtMostAndClosesEveryOne) {
    TempTree tree;
    const std::string file = tree.file("a.txt", "line\n").string();
    const UniqueFd directory(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());
    for (const std::size_t together : {0, 1, 2, 4, 16}) {
        SCOPED_TRACE(together);
        const std::size_t before = openDescriptors();
        {
            const std::unique_ptr<FileBatch> batch = posixFileSystem().fileBatch(together);
            const std::size_t most = batch->mostHeld();
            if (together < 2) {
                EXPECT_EQ(most, 0u);
            } else {
                EXPECT_LE(most, together + 1);
            }
            for (int i = 0; i < 40; ++i) {
                InputFile in(posixFileSystem(), file);
                in.closeWith(batch.get());
                ASSERT_TRUE(in.isOpen());
                EXPECT_EQ(in.read().size, 5u);
                EXPECT_LE(openDescriptors(), before + most + 1);  // and the file being read
            }
            EXPECT_LE(openDescriptors(), before + most);
            // Opened together: those waiting close with them.
            FileBatch::Opening openings[3] = {{directory.get(), "a.txt", {}, 0},
                                              {directory.get(), "none", {}, 0},
                                              {directory.get(), "a.txt", {}, 0}};
            batch->openForScanning(openings, 3);
            EXPECT_TRUE(openings[0].fd.valid());
            EXPECT_FALSE(openings[1].fd.valid());
            EXPECT_EQ(openings[1].error, ENOENT);
            EXPECT_TRUE(openings[2].fd.valid());
            EXPECT_LE(openDescriptors(), before + (most > 0 ? 1 : 0) + 2);
            for (FileBatch::Opening& opening : openings)
                batch->close(std::move(opening.fd));
            batch->closeWaiting();
            // Only its own may be left.
            EXPECT_LE(openDescriptors(), before + (most > 0 ? 1 : 0));
            // A batch gives back what waits when it goes.
            for (int i = 0; i < 3; ++i) {
                InputFile in(posixFileSystem(), file);
                in.closeWith(batch.get());
            }
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}

}  // namespace
}  // namespace mirvo
