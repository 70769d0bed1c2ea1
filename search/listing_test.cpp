// Test labels: walks

// Entries that change between the listing and their use: a file that vanishes
// or turns into a pipe, socket, link or directory after find first named it,
// and a listed directory that turns into a link or a pipe before the walk
// goes down into it. None of them may be followed, and nothing may block.

#include "search/listing.h"
#include "search/directory_reading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/forwarding_file_system.h"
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
            FileSystem& system = posixFileSystem();
            WalkListing listing(system, openWalkRootByPath(system, tree.root().string()));
            FindRecord record;
            listing.setDiskTransferArea(&record);
            const std::string pattern = tree.root().string() + "/*.txt";
            ASSERT_EQ(listing.findEntry(pattern, 0, 0), 1);
            ASSERT_EQ(record.name, "a.txt");
            fs::remove(entry);
            swap.make(entry, elsewhere.root());
            // Opened relative to the listed directory, as the walk does.
            InputFile relative(system, {record.directoryFd, record.device, {}},
                               record.name.c_str());
            EXPECT_FALSE(relative.isOpen());
            // Opened by its path, as after the listing let its directory go.
            InputFile byPath(system, entry.string());
            EXPECT_FALSE(byPath.isOpen());
            EXPECT_EQ(listing.findEntry(pattern, 1, 0), 0);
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
            FileSystem& system = posixFileSystem();
            WalkListing listing(system, openWalkRootByPath(system, tree.root().string()));
            FindRecord top;
            listing.setDiskTransferArea(&top);
            // "." and ".." are listed too, in the system's order.
            int found = listing.findEntry(tree.root().string() + "/*.", 0, directoryAttribute);
            while (found != 0 && top.name != "sub")
                found = listing.findEntry("", 1, directoryAttribute);
            ASSERT_EQ(found, 1);
            ASSERT_EQ(top.attribute, directoryAttribute);
            fs::remove_all(tree.root() / "sub");
            swap.make(tree.root() / "sub", elsewhere.root());
            // The walk goes down: both passes of the next level find nothing.
            FindRecord below;
            listing.setDiskTransferArea(&below);
            EXPECT_EQ(listing.findEntry(tree.root().string() + "/sub/*.txt", 0, 0), 0)
                << below.name;
            EXPECT_EQ(listing.findEntry(tree.root().string() + "/sub/*.", 0, directoryAttribute), 0)
                << below.name;
        });
    }
}

// The name store holds names of any total size, each read back whole from
// where it was put, wherever a block ends: names of the longest a listing
// gives (with a directory's inode), a first block reserved beyond a block's
// most, and names that fall just over each block's end.
// A file system that lists exactly, with a mount table given by the test.
class TableOfMounts final : public ForwardingFileSystem {
  public:
    explicit TableOfMounts(std::vector<MountPoint> points)
        : ForwardingFileSystem(posixFileSystem()), points_(std::move(points)) {}
    bool listsExactly(int) override { return true; }
    std::optional<std::vector<MountPoint>> mountPoints() override { return points_; }

  private:
    std::vector<MountPoint> points_;
};

// The listing's inodes are taken at their word only where the mount table
// tells every mount on the walk's file system and what it is mounted on. A
// chroot's table lists only what lies below its root: a bind mount of the
// same file system shows no parent there, and where it lies is not known.
TEST(ExactListing, TrustsTheListingOnlyWhereEveryMountsParentIsKnown) {
    TempTree tree;
    const fs::path dir = tree.directory("d");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    const std::uint64_t device = st.st_dev;
    const FileIdentity identity{device, static_cast<std::uint64_t>(st.st_ino)};
    const int root = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    const struct {
        const char* what;
        std::vector<MountPoint> points;
        bool trusted;
    } cases[] = {
        {"a table with the root and a mount on another file system",
         {{"/", device, 0}, {"/elsewhere/proc", device + 1, device}},
         true},
        {"a bind mount of the same file system whose parent is not in the table",
         {{"/proc", device + 1, 0}, {"/data/bound", device, 0}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableOfMounts table(c.points);
        const ExactListing exact(table, root, identity);
        EXPECT_EQ(exact.inodesOf(identity), c.trusted);
    }
    ::close(root);
}

TEST(NameStore, HoldsNamesOfAnyTotalSizeWhereverTheyFall) {
    const struct Shape {
        const char* what;
        std::size_t reserve;  // 0: none
        std::size_t names;
        std::function<std::size_t(std::size_t)> size;  // of the i-th name
    } shapes[] = {
        {"many of the longest names", 0, 20000, [](std::size_t) { return std::size_t{263}; }},
        {"a first block reserved just beyond the most", 65600, 4100,
         [](std::size_t) { return std::size_t{16}; }},
        {"a first block reserved far beyond the most", 10 << 20, 300000,
         [](std::size_t) { return std::size_t{20}; }},
        {"sizes that end blocks everywhere", 0, 60000,
         [](std::size_t i) { return 1 + (i * 37) % 263; }},
        {"names one byte over the rest of each block", 100, 3000,
         [](std::size_t i) { return i % 2 == 0 ? std::size_t{99} : std::size_t{2}; }},
        {"names of a whole block", 0, 40, [](std::size_t) { return NameStore::maxBlock; }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        NameStore store;
        if (shape.reserve != 0) store.reserve(shape.reserve);
        std::vector<std::uint64_t> offsets;
        std::size_t total = 0;
        const auto text = [&](std::size_t i) {
            std::string name(shape.size(i), static_cast<char>('a' + i % 26));
            const std::string number = std::to_string(i);
            name.replace(0, std::min(number.size(), name.size()), number, 0, name.size());
            return name;
        };
        for (std::size_t i = 0; i < shape.names; ++i) {
            const std::string name = text(i);
            // Split in two as a directory's name and its inode are.
            const std::size_t half = name.size() / 2;
            offsets.push_back(store.append(std::string_view(name).substr(0, half),
                                           std::string_view(name).substr(half)));
            total += name.size();
        }
        EXPECT_EQ(store.size(), total);
        for (std::size_t i = 0; i < shape.names; ++i) {
            const std::string name = text(i);
            ASSERT_EQ(std::string_view(store.at(offsets[i]), name.size()), name) << "name " << i;
        }
    }
}

// A directories pass keeps only the names it can still find: a directory of
// thousands of directories and one file whose name it does not match.
TEST(NameStore, ADirectoriesPassKeepsThousandsOfDirectoriesBesideAFile) {
    for (const int directories : {4100, 9000}) {
        SCOPED_TRACE(std::to_string(directories) + " directories");
        TempTree tree;
        std::set<std::string> expected = {".", ".."};
        for (int i = 0; i < directories; ++i) {
            std::string name = std::to_string(10000000 + i);
            name[0] = 'd';
            ASSERT_EQ(::mkdir((tree.root() / name).c_str(), 0755), 0);
            expected.insert(name);
        }
        tree.file("a.txt", "river\n");
        inChildWithin(60, [&] {
            FileSystem& system = posixFileSystem();
            WalkListing listing(system, openWalkRootByPath(system, tree.root().string()));
            FindRecord record;
            listing.setDiskTransferArea(&record);
            std::set<std::string> found;
            for (int more = listing.findEntry(tree.root().string() + "/*.", 0, directoryAttribute);
                 more != 0; more = listing.findEntry("", 1, directoryAttribute)) {
                EXPECT_EQ(record.attribute, directoryAttribute) << record.name;
                found.insert(record.name);
            }
            EXPECT_EQ(found, expected);
        });
    }
}

// A directory listed ahead of the walk has what its two passes find matched
// there: the files pass's regular files whose names match, in the listing's
// order, and what the directories pass keeps (the names without an
// extension, the two dots among them), or nothing kept apart where that is
// the listing whole.
TEST(MatchedAhead, FindsWhatEachPassFindsInTheListingsOrder) {
    const auto readingOf = [](const std::vector<std::pair<std::string, bool>>& entries) {
        auto reading = std::make_shared<DirectoryReading>();
        std::uint64_t inode = 100;
        for (const auto& [name, directory] : entries) {
            const bool dots = name == "." || name == "..";
            std::string inodeBytes(8, '\0');
            if (directory && !dots) std::memcpy(inodeBytes.data(), &++inode, sizeof inode);
            const std::uint64_t at =
                reading->names.append(name, directory && !dots ? inodeBytes : std::string());
            reading->entries.emplace_back(at, name.size(), directory);
        }
        return reading;
    };
    const auto names = [](const DirectoryReading& reading, const std::vector<std::uint32_t>& at) {
        std::vector<std::string> found;
        for (const std::uint32_t i : at)
            found.emplace_back(reading.name(reading.entries[i]));
        return found;
    };
    const auto keptNames = [](const DirectoryReading& reading) {
        std::vector<std::string> found;
        for (const DirectoryReading::Entry& entry : reading.entries)
            found.emplace_back(reading.name(entry));
        return found;
    };
    const std::vector<std::pair<std::string, bool>> mixed = {
        {"b.c", false},  {".", true},      {"x.c", true},  {"Makefile", false},
        {"..", true},    {"sub", true},    {"a.C", false}, {"notes.txt", false},
        {"c.cc", false}, {"README", false}};
    const struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> entries;
        std::string filesPattern;
        std::vector<std::string> files;  // the files pass's, in order
        bool keptApart;
        std::vector<std::string> kept;  // the directories pass's, where kept apart
    } cases[] = {
        {"a pattern of one extension",
         mixed,
         "*.c",
         {"b.c", "a.C"},
         true,
         {".", "Makefile", "..", "sub", "README"}},
        {"every name",
         mixed,
         "*.*",
         {"b.c", "Makefile", "a.C", "notes.txt", "c.cc", "README"},
         true,
         {".", "Makefile", "..", "sub", "README"}},
        {"one character",
         mixed,
         "?.c*",
         {"b.c", "a.C", "c.cc"},
         true,
         {".", "Makefile", "..", "sub", "README"}},
        {"no files pass matched ahead",
         mixed,
         "",
         {},
         true,
         {".", "Makefile", "..", "sub", "README"}},
        {"no subdirectory",
         {{".", true}, {"..", true}, {"a.c", false}, {"b", false}},
         "*.c",
         {"a.c"},
         false,
         {".", "..", "b"}},
        {"every name matches the directories pass",
         {{".", true}, {"..", true}, {"sub", true}, {"Makefile", false}},
         "*.c",
         {},
         false,
         {".", "..", "sub", "Makefile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<DirectoryReading> reading = readingOf(c.entries);
        reading->matchAhead(c.filesPattern);
        ASSERT_NE(reading->matched, nullptr);
        const DirectoryReading::MatchedAhead& ahead = *reading->matched;
        EXPECT_EQ(ahead.filesPattern, c.filesPattern);
        EXPECT_EQ(names(*reading, ahead.files), c.files);
        ASSERT_EQ(ahead.kept != nullptr, c.keptApart);
        if (ahead.kept == nullptr) {
            EXPECT_EQ(names(*reading, ahead.directoriesPassFinds), c.kept);
            continue;
        }
        EXPECT_TRUE(ahead.directoriesPassFinds.empty());
        EXPECT_TRUE(ahead.kept->keptApart);
        EXPECT_EQ(keptNames(*ahead.kept), c.kept);
        // Each kept directory keeps its inode as listed.
        for (const DirectoryReading::Entry& entry : ahead.kept->entries) {
            if (ahead.kept->name(entry) == "sub") {
                EXPECT_EQ(ahead.kept->inode(entry), 102u);
            }
        }
    }
}

}  // namespace
}  // namespace mirvo
