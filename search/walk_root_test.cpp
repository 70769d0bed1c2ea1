#include "search/walk_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/files/file_system.h"
#include "platform/files/working_directory.h"
#include "support/fault_file_system.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

TEST(WalkRoot, IsTheWorkingDirectoryOrTheRootOfItsFileSystem) {
    FileSystem& fs = posixFileSystem();
    const std::optional<std::string> cwd = readWorkingDirectory(fs);
    ASSERT_TRUE(cwd.has_value());
    const HeldDirectory held = holdWorkingDirectory(fs);
    ASSERT_TRUE(held.fd.valid());
    // Climbed to through "..", it is where the paths lead.
    std::string root = fileSystemRoot(fs, *cwd);
    FileStatus rootStatus;
    ASSERT_TRUE(fs.lookAtPath(root, rootStatus));
    if (root == "/") root.clear();
    const WalkRoot whole = openWalkRoot(fs, held, *cwd, true);
    EXPECT_EQ(whole.path, root);
    EXPECT_TRUE(whole.fd.valid());
    EXPECT_EQ(whole.identity, (FileIdentity{rootStatus.device, rootStatus.inode}));
    const WalkRoot here = openWalkRoot(fs, held, *cwd, false);
    EXPECT_EQ(here.path, *cwd);
    EXPECT_EQ(here.identity, held.identity);
    // A path that names another directory is only shown: the walk starts
    // from the working directory all the same.
    if (*cwd != "/") {
        const WalkRoot named = openWalkRoot(fs, held, "/", false);
        EXPECT_EQ(named.path, "/");
        EXPECT_TRUE(named.fd.valid());
        EXPECT_EQ(named.identity, held.identity);
    }
}

// A working directory that may be entered but not read (as a home directory
// of mode 711 is to others) is still the walk's root, which then has its
// record; one gone meanwhile has none.
TEST(WalkRoot, OneThatCannotBeListedIsToBeRecorded) {
    TempTree tree;
    FileStatus status;
    HeldDirectory held;
    held.fd = posixFileSystem().openDirectoryByPath(tree.root().string(), status);
    ASSERT_TRUE(held.fd.valid());
    held.identity = {status.device, status.inode};
    for (const auto& [error, unlistable] :
         {std::pair{EACCES, true}, std::pair{EIO, true}, std::pair{ENOENT, false}}) {
        SCOPED_TRACE(error);
        FaultFileSystem faults;
        faults.refuseOpen(tree.root(), error);
        const WalkRoot root = openWalkRoot(faults, held, tree.root().string(), false);
        EXPECT_FALSE(root.fd.valid());
        EXPECT_EQ(root.unlistable, unlistable);
    }
}

}  // namespace
}  // namespace mirvo
