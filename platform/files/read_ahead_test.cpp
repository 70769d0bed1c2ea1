// Test labels: walks

#include "platform/files/read_ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/files/directory_reading.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// The files a *.txt walk of `dir` opens, in its order: each directory's
// visible regular *.txt files as the system lists them, then its visible
// subdirectories without an extension, each walked whole.
void expectedOrder(const fs::path& dir, std::vector<fs::path>& out) {
    // One listing serves both passes, so the files of a directory come out in the system's own
    // order ahead of anything below it, and both passes see the same names.
    const std::vector<std::string> names = listingOrder(dir);
    for (const std::string& name : names) {
        // symlink_status looks at the link itself, so link.txt does not count as a regular file
        // even though it points at a.txt.
        if (name.front() != '.' && fs::is_regular_file(fs::symlink_status(dir / name)) &&
            name.ends_with(".txt")) {
            out.push_back(dir / name);
        }
    }
    for (const std::string& name : names) {
        // A dot anywhere in the name keeps a directory out, which is why cron.d/f.txt is not
        // expected.
        if (name.front() != '.' && fs::is_directory(fs::symlink_status(dir / name)) &&
            name.find('.') == std::string::npos) {
            // Descending on the spot makes the order depth first: c.txt and e.txt of sub, then
            // sub/deeper/d.txt, before any sibling that follows sub.
            expectedOrder(dir / name, out);
        }
    }
}

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes in every run. The conversion to char keeps the low eight bits of each number, zero
// bytes included.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Takes the file with this number and path; its whole contents when it was
// read ahead. With `rest`, the reader is let settle before every step, so
// that the walk never waits for it (and so never leaves files to itself).
std::optional<std::string> take(ReadAhead& readAhead, std::uint64_t number, const fs::path& path,
                                std::size_t blocksWanted = SIZE_MAX) {
    readAhead.waitUntilReaderRests();
    FileIdentity identity;
    // An empty optional means the hand-off refused the file. An empty file that was read ahead
    // comes back as an empty string instead, so callers can tell the two apart.
    if (!readAhead.takeFile(number, path.string(), identity)) return std::nullopt;
    // The identity handed over must be the device and inode that the path names now, which shows
    // that the reader opened this very file.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(identity, (FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                      static_cast<std::uint64_t>(st.st_ino)}))
        << path;
    std::string contents;
    // With the default of SIZE_MAX the loop runs until the block of size zero. A smaller count
    // leaves the file early, with the rest of it still unread.
    for (std::size_t blocks = 0; blocks < blocksWanted; ++blocks) {
        readAhead.waitUntilReaderRests();
        bool failed = false;
        const ReadAheadBlock block = readAhead.nextBlock(failed);
        EXPECT_FALSE(failed);
        if (block.size == 0) break;
        // A block is valid only until the next nextBlock or releaseFile, so its bytes are copied
        // out here. The explicit size lets zero bytes through.
        contents.append(block.data, block.size);
    }
    // Needed after a full read as well as an early stop: it drops what is left, so that the walk
    // can go on to a later number.
    readAhead.releaseFile();
    return contents;
}

// Gives each test a fresh tree that mixes files the walk opens with entries it must skip, and the
// list of the former in walk order. Tests index that list rather than name files by position,
// because the order within a directory is up to the system.
class ReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.file("a.txt", "alpha\n");
        tree.file("empty.txt", "");
        // Larger than the ring: it streams through it.
        tree.file("big.txt", randomBytes(3 * 1024 * 1024 + 17, 1));
        tree.file("block.txt", randomBytes(64 * 1024, 2));
        tree.file("notes.md", "not listed\n");
        tree.file(".hidden.txt", "not listed\n");
        tree.file("sub/c.txt", "gamma\n");
        tree.file("sub/deeper/d.txt", randomBytes(100000, 3));
        tree.file("sub/e.txt", "epsilon\n");
        tree.file("cron.d/f.txt", "not entered\n");
        fs::create_symlink(tree.root() / "a.txt", tree.root() / "link.txt");
        expectedOrder(tree.root(), files);
        // Four files at the top, two in sub and one in sub/deeper. A failed assertion here keeps
        // the test body from running with indexes that do not fit.
        ASSERT_EQ(files.size(), 7u);
    }

    TempTree tree;
    std::vector<fs::path> files;
    // Numbers count from 1, so files[i] has the number first + i.
    const std::uint64_t first = 1;  // the walk's number for files[0]
    // The walk's number for its reading of the tree's top.
    const std::uint64_t firstReading = 1;
};

// A set, because the tests compare which names a reading holds and not their order.
std::set<std::string> names(const DirectoryReading& reading) {
    std::set<std::string> out;
    for (const DirectoryReading::Entry& entry : reading.entries)
        out.emplace(reading.name(entry));
    return out;
}

DirectoryIdentity identityOf(const fs::path& directory) {
    struct stat st {};
    EXPECT_EQ(::stat(directory.c_str(), &st), 0) << directory;
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

TEST_F(ReadAheadTest, HandsOverTheDirectoriesItReadWhenTheWalkOpenedTheSameOnes) {
    ReadAhead readAhead(tree.root().string(), "*.txt", ReadAhead::When::always);
    readAhead.waitUntilReaderRests();
    // Depth first, as the walk enters them, so their readings are numbered 1, 2 and 3. cron.d is
    // absent because its name holds a dot.
    const std::vector<fs::path> directories = {tree.root(), tree.root() / "sub",
                                               tree.root() / "sub" / "deeper"};
    for (std::size_t i = 0; i < directories.size(); ++i) {
        std::shared_ptr<const DirectoryReading> reading;
        ASSERT_TRUE(readAhead.takeListing(firstReading + i, directories[i].string(),
                                          identityOf(directories[i]), reading))
            << directories[i];
        // The reading keeps these two entries, while the loop below skips names that start with a
        // dot, so they are put in by hand.
        std::set<std::string> expected = {".", ".."};
        for (const std::string& name : listingOrder(directories[i])) {
            const fs::file_status status = fs::symlink_status(directories[i] / name);
            // The file pattern plays no part here: notes.md and cron.d are expected in the reading
            // although the walk opens neither. Hidden names and the symbolic link are not.
            if (name.front() != '.' && (fs::is_regular_file(status) || fs::is_directory(status)))
                expected.insert(name);
        }
        EXPECT_EQ(names(*reading), expected) << directories[i];
        EXPECT_EQ(reading->identity, identityOf(directories[i]));
    }
}

TEST_F(ReadAheadTest, AnotherDirectoryAtTheSameNumberEndsReadingAhead) {
    // Each case gets one half right, the identity in the first and the path in the second, so a
    // check of just one of them would let a case through.
    const struct {
        const char* what;
        std::string directory;
        DirectoryIdentity identity;
    } cases[] = {
        {"another path", (tree.root() / "other").string(), identityOf(tree.root())},
        {"another directory at the same path", tree.root().string(),
         identityOf(tree.root() / "sub")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new instance for each case, since one disagreement ends the hand-off for good.
        ReadAhead readAhead(tree.root().string(), "*.txt", ReadAhead::When::always);
        readAhead.waitUntilReaderRests();
        std::shared_ptr<const DirectoryReading> taken;
        EXPECT_FALSE(readAhead.takeListing(firstReading, c.directory, c.identity, taken));
        // The number and path are right this time, so the refusal shows that the disagreement over
        // the directory also ended the hand-off of files.
        EXPECT_FALSE(take(readAhead, first, files[0]).has_value());
    }
}

TEST_F(ReadAheadTest, HandsOverEveryFileWholeInTheWalksOrder) {
    ReadAhead readAhead(tree.root().string(), "*.txt", ReadAhead::When::always);
    ASSERT_TRUE(readAhead.active());
    // Numbers must go up, because a number the walk has passed is dropped and cannot be taken
    // later.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::optional<std::string> got = take(readAhead, first + i, files[i]);
        ASSERT_TRUE(got.has_value()) << files[i];
        EXPECT_EQ(*got, readFile(files[i])) << files[i];
    }
}

TEST_F(ReadAheadTest, DropsWhatTheWalkPassesOverOrLeavesEarly) {
    ReadAhead readAhead(tree.root().string(), "*.txt", ReadAhead::When::always);
    std::size_t big = 0;
    while (files[big].filename() != "big.txt")
        ++big;
    // The big file left after its first block; the file before it never taken.
    const std::optional<std::string> start = take(readAhead, first + big, files[big], 1);
    ASSERT_TRUE(start.has_value());
    // The size of the first block is not fixed here, so whatever came is compared with as much of
    // the start of the file.
    EXPECT_EQ(*start, readFile(files[big]).substr(0, start->size()));
    // Starting at big + 2 passes over the file right after the big one too. With big at index 2,
    // the numbers taken are 3, 5, 6 and 7, and 4 is skipped. At least two files remain wherever
    // the big one falls among the four at the top.
    for (std::size_t i = big + 2; i < files.size(); ++i) {
        const std::optional<std::string> got = take(readAhead, first + i, files[i]);
        ASSERT_TRUE(got.has_value()) << files[i];
        EXPECT_EQ(*got, readFile(files[i])) << files[i];
    }
}

TEST_F(ReadAheadTest, TwoAtOnceEachHandOverTheirOwnWalksFiles) {
    TempTree other;
    other.file("x.txt", "other x\n");
    other.file("deep/y.txt", "other y\n");
    const std::vector<fs::path> otherFiles = {other.root() / "x.txt", other.root() / "deep/y.txt"};
    ReadAhead mine(tree.root().string(), "*.txt", ReadAhead::When::always);
    ReadAhead theirs(other.root().string(), "*.txt", ReadAhead::When::always);
    ASSERT_TRUE(mine.active());
    ASSERT_TRUE(theirs.active());
    // Taken in turns, by the same numbers: neither sees the other's files.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::optional<std::string> got = take(mine, first + i, files[i]);
        ASSERT_TRUE(got.has_value()) << files[i];
        EXPECT_EQ(*got, readFile(files[i])) << files[i];
        // The other walk has two files, so the first two rounds take number 1 and then 2 from both
        // instances, and the later rounds go on with the first alone.
        if (i < otherFiles.size()) {
            const std::optional<std::string> otherGot = take(theirs, first + i, otherFiles[i]);
            ASSERT_TRUE(otherGot.has_value()) << otherFiles[i];
            EXPECT_EQ(*otherGot, readFile(otherFiles[i])) << otherFiles[i];
        }
    }
    // Had a number or path of one walk reached the other instance, it would have counted as a
    // disagreement there.
    EXPECT_FALSE(mine.counts().disagreed);
    EXPECT_FALSE(theirs.counts().disagreed);
}

TEST_F(ReadAheadTest, AnotherPathAtTheSameNumberEndsReadingAhead) {
    ReadAhead readAhead(tree.root().string(), "*.txt", ReadAhead::When::always);
    // Shows that the hand-off works before the disagreement, so the refusals below can be put down
    // to it.
    ASSERT_TRUE(take(readAhead, first, files[0]).has_value());
    // The walk found another file second: the listings disagree, and nothing
    // more comes from the reader, not even files it read already.
    EXPECT_FALSE(take(readAhead, first + 1, tree.root() / "new.txt").has_value());
    // These are asked for with their right numbers and paths, and must be refused all the same.
    for (std::size_t i = 2; i < files.size(); ++i)
        EXPECT_FALSE(take(readAhead, first + i, files[i]).has_value()) << files[i];
}

TEST_F(ReadAheadTest, AFileTheReaderNeverFoundIsLeftToTheWalk) {
    ReadAhead readAhead(tree.root().string(), "*.txt", ReadAhead::When::always);
    ASSERT_TRUE(take(readAhead, first, files[0]).has_value());
    // A file made after the reader listed its directory, found last.
    const fs::path late = tree.file("sub/deeper/late.txt", "late\n");
    // The seven files found in SetUp hold the numbers 1 to 7, so this asks for number 8, one past
    // the last of them.
    EXPECT_FALSE(take(readAhead, first + files.size(), late).has_value());
}

TEST_F(ReadAheadTest, NeverMeansTheWalkReadsEverything) {
    ReadAhead readAhead(tree.root().string(), "*.txt", ReadAhead::When::never);
    EXPECT_FALSE(readAhead.active());
    // Asking is still allowed when inactive. take() also waits for the reader to rest first, so
    // that wait has to return with no reading ahead under way.
    EXPECT_FALSE(take(readAhead, first, files[0]).has_value());
}

}  // namespace
}  // namespace mirvo
