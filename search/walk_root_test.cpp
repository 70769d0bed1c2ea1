#include "search/walk_root.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files/file_system.h"
#include "platform/files/working_directory.h"
#include "search/listing.h"

namespace mirvo {
namespace {

TEST(WalkRoot, IsTheWorkingDirectoryOrTheRootOfItsFileSystem) {
    const std::optional<std::string> cwd = readWorkingDirectory();
    ASSERT_TRUE(cwd.has_value());
    // Climbed to through "..", it is where the paths lead.
    std::string root = fileSystemRoot(*cwd);
    if (root == "/") root.clear();
    EXPECT_EQ(openWalkRoot(*cwd, true), root);
    EXPECT_EQ(openWalkRoot(*cwd, false), *cwd);
    // A path that names another directory is only shown: the walk starts
    // from the working directory all the same.
    FileStatus here;
    ASSERT_TRUE(fileSystem().lookAtPath(".", here));
    if (*cwd != "/") {
        EXPECT_EQ(openWalkRoot("/", false), "/");
        FileIdentity identity;
        const UniqueFd copy = openWalkRootCopy("/", identity);
        EXPECT_TRUE(copy.valid());
        EXPECT_EQ(identity, (FileIdentity{here.device, here.inode}));
    }
    // Nothing is left prepared for a later walk.
    useWalkRoot("", UniqueFd(), {});
}

}  // namespace
}  // namespace mirvo
