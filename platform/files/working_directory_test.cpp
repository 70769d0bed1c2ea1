/*
 * Checks the climb to a file system's root against a made-up device table, where the exact answer
 * is known, and against the real system, where only its relation to the working directory can be
 * tested.
 */
#include "platform/files/working_directory.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/files/file_system.h"

namespace mirvo {
namespace {

TEST(FileSystemRoot, IsTheHighestDirectoryOnTheSameDevice) {
    // "/" on device 1, /home on 2, /home/ann/usb on 3.
    const std::map<std::string, std::uint64_t> devices = {
        {"/", 1},
        {"/home", 2},
        {"/home/ann", 2},
        {"/home/ann/work", 2},
        {"/home/ann/usb", 3},
        {"/home/ann/usb/docs", 3},
        {"/etc", 1},
    };
    const DeviceLookup lookup = [&](const std::string& path) -> std::optional<std::uint64_t> {
        const auto it = devices.find(path);
        // A path missing from the table acts as a failed lookup, so "/home/ann/work/" reaches
        // "/home" only if its last slash is removed first.
        if (it == devices.end()) return std::nullopt;
        return it->second;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/work", "/home"},
        {"/home", "/home"},
        {"/home/ann/usb/docs", "/home/ann/usb"},
        {"/etc", "/"},
        {"/", "/"},
        {"/home/ann/work/", "/home"},
    };
    for (const auto& [dir, root] : cases)
        EXPECT_EQ(fileSystemRoot(dir, lookup), root) << dir;
}

TEST(FileSystemRoot, TheRealRootIsADirectoryAboveTheWorkingDirectory) {
    const std::optional<std::string> cwd = readWorkingDirectory(posixFileSystem());
    ASSERT_TRUE(cwd.has_value());
    const std::string root = fileSystemRoot(posixFileSystem(), *cwd);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(cwd->rfind(root, 0), 0u) << root << " is not above " << *cwd;
}

}  // namespace
}  // namespace mirvo
