// The POSIX file system keeps the promises its interface makes (no link
// followed, no open that waits, every entry listed, every byte read).

#include "platform/files/file_system.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/files/report_file.h"
#include "support/fault_file_system.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

class Names final : public DirectoryVisitor {
  public:
    void entry(std::string_view name, FileKind kind, std::uint64_t inode) override {
        // The name is a C string as well.
        EXPECT_EQ(name.data()[name.size()], '\0');
        if (kind == FileKind::unknown) unknown = true;
        names.emplace_back(name);
        inodes.push_back(inode);
    }
    std::vector<std::string> names;
    std::vector<std::uint64_t> inodes;
    bool unknown = false;
};

TEST(FileSystem, PosixFollowsNoLinkAndWaitsOnNoPipe) {
    TempTree tree;
    tree.file("dir/f.txt", "text\n");
    fs::create_directory_symlink(tree.root() / "dir", tree.root() / "dirlink");
    fs::create_symlink(tree.root() / "dir/f.txt", tree.root() / "filelink");
    ASSERT_EQ(::mkfifo((tree.root() / "pipe").c_str(), 0644), 0);
    FileSystem& posix = posixFileSystem();
    FileStatus root;
    const UniqueFd top = posix.openDirectoryByPath(tree.root().string(), root);
    ASSERT_TRUE(top.valid());
    EXPECT_EQ(root.kind, FileKind::directory);

    struct Case {
        const char* name;
        FileKind looked;  // lookAt: the entry itself
        bool opensAsDirectory;
        bool opensForScanning;  // any kind: the caller checks it
    };
    const Case cases[] = {
        {"dir", FileKind::directory, true, true},      {"dirlink", FileKind::link, false, false},
        {"filelink", FileKind::link, false, false},    {"pipe", FileKind::fifo, false, true},
        {"dir/f.txt", FileKind::regular, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileStatus looked;
        ASSERT_TRUE(posix.lookAt(top.get(), c.name, looked));
        EXPECT_EQ(looked.kind, c.looked);
        FileStatus opened;
        for (const DirectoryUse use : {DirectoryUse::listing, DirectoryUse::stepping}) {
            const UniqueFd directory = posix.openDirectory(top.get(), c.name, use, opened);
            EXPECT_EQ(directory.valid(), c.opensAsDirectory);
            if (directory.valid()) {
                EXPECT_EQ(opened.inode, looked.inode);
            }
        }
        const UniqueFd file = posix.openForScanning(top.get(), c.name);
        EXPECT_EQ(file.valid(), c.opensForScanning);
        if (file.valid()) {
            ASSERT_TRUE(posix.status(file.get(), opened));
            EXPECT_EQ(opened.kind, c.looked);
        }
        // Opened with others (through a ring where the kernel has one), the
        // same; a link is refused as the single open refuses it.
        const std::unique_ptr<FileBatch> batch = posix.fileBatch(4);
        FileBatch::Opening openings[2] = {{top.get(), c.name, {}, 0}, {top.get(), c.name, {}, 0}};
        batch->openForScanning(openings, 2);
        for (const FileBatch::Opening& together : openings) {
            EXPECT_EQ(together.fd.valid(), c.opensForScanning);
            if (together.fd.valid()) {
                ASSERT_TRUE(posix.status(together.fd.get(), opened));
                EXPECT_EQ(opened.inode, looked.inode);
            } else {
                EXPECT_EQ(together.error, ELOOP);
            }
        }
    }
    // Asked by its path, a link is followed to what it names.
    FileStatus named;
    ASSERT_TRUE(posix.lookAtPath((tree.root() / "dirlink").string(), named));
    EXPECT_EQ(named.kind, FileKind::directory);
}

// A listing too long for one read comes whole; on a file system that lists
// exactly (the temporary directory's, ext4 or tmpfs on the machines that
// run the tests), with the inode a look at each entry finds.
TEST(FileSystem, PosixListsExactlyWholeListingsWithTheEntriesOwnInodes) {
    TempTree tree;
    const std::string longName(200, 'n');
    std::set<std::string> expected = {".", ".."};
    for (int i = 0; i < 600; ++i) {
        const std::string name = longName + std::to_string(i);
        if (i % 3 == 0) {
            tree.directory(name);
        } else {
            tree.file(name, "x");
        }
        expected.insert(name);
    }
    FileSystem& posix = posixFileSystem();
    FileStatus status;
    const UniqueFd dir = posix.openDirectoryByPath(tree.root().string(), status);
    ASSERT_TRUE(dir.valid());
    const bool exact = posix.listsExactly(dir.get());
    Names names;
    ASSERT_TRUE(listDirectory(posix, dir.get(), names));
    EXPECT_EQ(std::set<std::string>(names.names.begin(), names.names.end()), expected);
    EXPECT_EQ(names.names.size(), expected.size());
    for (std::size_t i = 0; exact && i < names.names.size(); ++i) {
        if (names.names[i] == "..") continue;
        FileStatus look;
        ASSERT_TRUE(posix.lookAt(dir.get(), names.names[i].c_str(), look));
        EXPECT_EQ(names.inodes[i], look.inode) << names.names[i];
    }
}

TEST(FileSystem, PosixListsEveryEntryFromTheStartEachTime) {
    TempTree tree;
    tree.file("a.txt", "a");
    tree.file(".hidden", "h");
    tree.directory("sub");
    FileSystem& posix = posixFileSystem();
    FileStatus status;
    const UniqueFd dir = posix.openDirectoryByPath(tree.root().string(), status);
    ASSERT_TRUE(dir.valid());
    std::vector<std::string> expected = {".", "..", ".hidden", "a.txt", "sub"};
    for (int round = 0; round < 3; ++round) {
        Names names;
        ASSERT_TRUE(listDirectory(posix, dir.get(), names));
        std::sort(names.names.begin(), names.names.end());
        EXPECT_EQ(names.names, expected);
    }
    Names none;
    errno = 0;
    EXPECT_FALSE(listDirectory(posix, -1, none));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(none.names.empty());
}

// A close that fails (a write that failed late) means the report was not
// written: the run's summary must say so.
// A read that asks for the bytes in memory only gives them, and where the
// system refuses the question (here a sandbox that refuses preadv2, as some
// container profiles do) a plain read gives them all the same: no file is
// lost to it.
TEST(FileSystem, PosixReadsInMemoryOrPlainlyWhereTheQuestionIsRefused) {
    TempTree tree;
    const fs::path file = tree.file("a.txt", "river water\n");
    FileSystem& posix = posixFileSystem();
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "preadv2 refused" : "preadv2 allowed");
        std::fflush(stdout);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (refused) {
                // Every preadv2 fails with EPERM; every other call goes on.
                sock_filter filter[] = {
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_preadv2, 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                };
                sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
                if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                    ::_exit(3);
            }
            const UniqueFd fd = posix.openForScanningByPath(file.string());
            char buffer[64];
            const std::ptrdiff_t n = posix.readIfInMemory(fd.get(), buffer, sizeof buffer);
            // Just written, the bytes are in memory.
            ::_exit(n == 12 && std::string_view(buffer, 12) == "river water\n" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The length of this process's table of descriptors, as the system tells it.
std::size_t descriptorTableLength() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("FDSize:")) return std::stoul(line.substr(7));
    }
    return 0;
}

// Room is made for as many descriptors as asked, within the limit: the
// table is that long before any thread starts, and never grows while
// threads share it.
TEST(FileSystem, PosixMakesRoomForDescriptorsWithinTheLimit) {
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::size_t asked = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 600));
    posixFileSystem().makeRoomForDescriptors(asked);
    EXPECT_GE(descriptorTableLength(), asked);
    // Beyond the limit the system refuses, and the room made stays.
    posixFileSystem().makeRoomForDescriptors(limit.rlim_cur + 1000);
    EXPECT_GE(descriptorTableLength(), asked);
}

TEST(FileSystem, AReportWhoseCloseFailsIsNotWritten) {
    TempTree tree;
    FaultFileSystem faults;
    faults.failClose(EIO);
    ReportFile report;
    ASSERT_EQ(report.open(faults, (tree.root() / "out.txt").c_str()), ReportOpenResult::opened);
    report.writeText("SEARCHING FOR : \"A\" IN *\n\n");
    EXPECT_FALSE(report.close());
    EXPECT_TRUE(report.failed());
    EXPECT_FALSE(report.isOpen());
}

}  // namespace
}  // namespace mirvo
