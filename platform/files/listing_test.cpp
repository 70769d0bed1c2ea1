// Test labels: walks

// Entries that change between the listing and their use: a file that vanishes
// or turns into a pipe, socket, link or directory after find first named it,
// and a listed directory that turns into a link or a pipe before the walk
// goes down into it. None of them may be followed, and nothing may block.

#include "platform/files/listing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/files/input_file.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// Runs the body in a child with an alarm: a call that blocks ends the child
// by SIGALRM and fails the test instead of hanging it. Failures inside the
// body are printed by the child and end it with status 1.
void inChildWithin(unsigned seconds, const std::function<void()>& body) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(seconds);
        body();
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "blocked for " << seconds << " s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

struct Swap {
    const char* what;
    std::function<void(const fs::path& entry, const fs::path& elsewhere)> make;
};

// What a listed entry can turn into; `elsewhere` is a directory outside the
// listed one holding x.txt, a readable file with the same text.
const Swap swaps[] = {
    {"vanished", [](const fs::path&, const fs::path&) {}},
    {"pipe",
     [](const fs::path& entry, const fs::path&) { ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); }},
    {"socket", [](const fs::path& entry, const fs::path&) { makeSocket(entry); }},
    {"link to a file",
     [](const fs::path& entry, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere / "x.txt", entry);
     }},
    {"link to a directory",
     [](const fs::path& entry, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, entry);
     }},
    {"dangling link",
     [](const fs::path& entry, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere / "none", entry);
     }},
    {"directory", [](const fs::path& entry, const fs::path&) { fs::create_directory(entry); }},
};

TEST(ListingRace, AFileChangedAfterItWasListedCannotBeOpened) {
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        TempTree tree;
        TempTree elsewhere;
        elsewhere.file("x.txt", "river\n");
        const fs::path entry = tree.file("a.txt", "river\n");
        inChildWithin(10, [&] {
            FindRecord record;
            setDiskTransferArea(&record);
            const std::string pattern = tree.root().string() + "/*.txt";
            ASSERT_EQ(findEntry(pattern, 0, 0), 1);
            ASSERT_EQ(record.name, "a.txt");
            fs::remove(entry);
            swap.make(entry, elsewhere.root());
            // Opened relative to the listed directory, as the walk does.
            InputFile relative({record.directoryFd, record.device, {}}, record.name.c_str());
            EXPECT_FALSE(relative.isOpen());
            // Opened by its path, as after the listing let its directory go.
            InputFile byPath(entry.string());
            EXPECT_FALSE(byPath.isOpen());
            EXPECT_EQ(findEntry(pattern, 1, 0), 0);
            setDiskTransferArea(nullptr);
        });
    }
}

TEST(ListingRace, ADirectoryChangedAfterItWasListedIsNotEntered) {
    for (const Swap& swap : swaps) {
        if (std::string(swap.what) == "directory") continue;
        SCOPED_TRACE(swap.what);
        TempTree tree;
        TempTree elsewhere;
        elsewhere.file("x.txt", "river\n");
        elsewhere.directory("deeper");
        tree.file("sub/x.txt", "river\n");
        inChildWithin(10, [&] {
            FindRecord top;
            setDiskTransferArea(&top);
            // "." and ".." are listed too, in the system's order.
            int found = findEntry(tree.root().string() + "/*.", 0, directoryAttribute);
            while (found != 0 && top.name != "sub")
                found = findEntry("", 1, directoryAttribute);
            ASSERT_EQ(found, 1);
            ASSERT_EQ(top.attribute, directoryAttribute);
            fs::remove_all(tree.root() / "sub");
            swap.make(tree.root() / "sub", elsewhere.root());
            // The walk goes down: both passes of the next level find nothing.
            FindRecord below;
            setDiskTransferArea(&below);
            EXPECT_EQ(findEntry(tree.root().string() + "/sub/*.txt", 0, 0), 0) << below.name;
            EXPECT_EQ(findEntry(tree.root().string() + "/sub/*.", 0, directoryAttribute), 0)
                << below.name;
            setDiskTransferArea(nullptr);
        });
    }
}

}  // namespace
}  // namespace mirvo
