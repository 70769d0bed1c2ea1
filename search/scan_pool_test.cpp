// Test labels: walks
#include "search/scan_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/forwarding_file_system.h"
#include "platform/files/report_file.h"
#include "search/directory_reading.h"
#include "search/walker.h"
#include "support/fault_file_system.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

// Where the workers are too few to list ahead, the readers that start while
// storage waits list the walk's directories ahead of it, from when they
// start; where they are enough, the workers list ahead from the start (and
// the readers with them once they start); and with no readers nothing lists
// ahead with fewer than two workers.
TEST(ScanPool, ListsAheadWithTwoWorkersFromTheStartAndWithFewerOnceReadersStart) {
    struct Case {
        int workers;
        int readers;
        bool aheadAtStart;
        bool aheadOnceStorageWaits;
    };
    for (const Case c : {Case{0, 3, false, true}, Case{1, 3, false, true}, Case{2, 3, true, true},
                         Case{1, 0, false, false}, Case{0, 0, false, false}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.readers) +
                     " readers");
        FaultFileSystem faults;
        const ReportFile report;
        const ExactListing exact;
        WalkOptions options;
        options.fileSystem = &faults;
        options.workers = c.workers;
        options.readers = c.readers;
        ScanPool pool(faults, "RIVER", report, &exact, options);
        EXPECT_EQ(pool.listsAhead(), c.aheadAtStart);
        // First reads that found nothing in memory, one after another, as a
        // worker's or the walk's own would tell.
        for (int i = 0; i < ScanPool::waitsForReaders; ++i)
            ScanPool::walkReadFirstBlock(&pool, true);
        pool.startReadersIfDue();
        EXPECT_EQ(pool.counts().readers, c.readers);
        EXPECT_EQ(pool.listsAhead(), c.aheadOnceStorageWaits);
    }
}

// A reading with `names` names of `length` bytes each.
std::shared_ptr<const DirectoryReading> readingOf(std::size_t names, std::size_t length) {
    auto reading = std::make_shared<DirectoryReading>();
    const std::string name(length, 'n');
    for (std::size_t i = 0; i < names; ++i)
        reading->entries.push_back({reading->names.append(name), name.size(), false});
    return reading;
}

// The readings the walk is done with wait for a worker to free them, a
// batch at a time: however slow the workers, no more batches are held than
// the one the walk fills, one waiting and one for each worker freeing one
// (the walk frees a batch itself while one waits), a large reading is freed
// at once, and none outlives the pool.
TEST(ScanPool, ReadingsLetGoOfAreFreedByAWorkerAFewBatchesAtMost) {
    FaultFileSystem faults;
    const ReportFile report;
    const ExactListing exact;
    WalkOptions options;
    options.fileSystem = &faults;
    options.workers = 2;
    options.readers = 0;
    const std::size_t batches = 2 + 2;  // the walk's, the one waiting, the workers'
    std::vector<std::weak_ptr<const DirectoryReading>> small;
    std::vector<std::weak_ptr<const DirectoryReading>> large;
    const auto held = [](const std::vector<std::weak_ptr<const DirectoryReading>>& handed) {
        std::size_t count = 0;
        for (const auto& reading : handed)
            count += reading.expired() ? 0 : 1;
        return count;
    };
    {
        ScanPool pool(faults, "RIVER", report, &exact, options);
        ASSERT_TRUE(pool.releasesLater());
        for (int i = 0; i < 500; ++i) {
            std::shared_ptr<const DirectoryReading> reading = readingOf(4, 20);
            small.push_back(reading);
            pool.releaseLater(std::move(reading));
            ASSERT_LE(held(small), batches * ScanPool::releaseBatch) << "after " << i + 1;
        }
        // Bytes bound a batch too: readings of some 8 KiB, a few to a batch.
        const std::size_t bytes = 64 * (128 + sizeof(DirectoryReading::Entry));
        for (int i = 0; i < 100; ++i) {
            std::shared_ptr<const DirectoryReading> reading = readingOf(64, 128);
            large.push_back(reading);
            pool.releaseLater(std::move(reading));
            ASSERT_LE(held(large) * bytes,
                      batches * (ScanPool::releaseBatchBytes + ScanPool::mostReleasedBytes))
                << "after " << i + 1;
        }
        std::shared_ptr<const DirectoryReading> largest =
            readingOf(ScanPool::mostReleasedBytes / 64, 64);
        const std::weak_ptr<const DirectoryReading> largestHanded = largest;
        pool.releaseLater(std::move(largest));
        EXPECT_TRUE(largestHanded.expired());
        // One still held elsewhere only loses this owner.
        const std::shared_ptr<const DirectoryReading> shared = readingOf(1, 8);
        pool.releaseLater(shared);
        EXPECT_EQ(shared.use_count(), 1);
    }
    EXPECT_EQ(held(small) + held(large), 0u);
}

// The real file system, noting how many files its batches open in one call;
// a file opened alone waits until letOpen.
class NotingBatches final : public ForwardingFileSystem {
  public:
    NotingBatches() : ForwardingFileSystem(posixFileSystem()) {}
    UniqueFd openForScanning(int directory, const char* name) override {
        std::unique_lock lock(mutex_);
        opens_.wait(lock, [&] { return open_; });
        lock.unlock();
        return ForwardingFileSystem::openForScanning(directory, name);
    }
    void letOpen() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opens_.notify_all();
    }
    std::unique_ptr<FileBatch> fileBatch(std::size_t together) override {
        class Noting final : public FileBatch {
          public:
            Noting(std::unique_ptr<FileBatch> batch, NotingBatches& noting)
                : batch_(std::move(batch)), noting_(noting) {}
            void openForScanning(Opening* openings, std::size_t count) override {
                batch_->openForScanning(openings, count);
                noting_.noteTogether(count);
            }
            void close(UniqueFd fd) override { batch_->close(std::move(fd)); }
            void closeWaiting() override { batch_->closeWaiting(); }
            std::size_t mostHeld() const override { return batch_->mostHeld(); }

          private:
            std::unique_ptr<FileBatch> batch_;
            NotingBatches& noting_;
        };
        return std::make_unique<Noting>(target().fileBatch(together), *this);
    }
    // Waits until a batch opened files together, a minute at most.
    bool openedTogether() {
        std::unique_lock lock(mutex_);
        return opens_.wait_for(lock, std::chrono::minutes(1), [&] { return together_ >= 2; });
    }

  private:
    void noteTogether(std::size_t count) {
        {
            const std::lock_guard lock(mutex_);
            together_ = std::max(together_, count);
        }
        opens_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable opens_;
    bool open_ = false;
    std::size_t together_ = 0;
};

// A worker that finds many files waiting takes several at once and opens
// them together; each comes back in its turn, with its own lines, whoever
// scanned it. The files a worker takes alone wait to open until all are
// handed over, so that many wait.
TEST(ScanPool, FilesTakenTogetherComeBackInTheirTurnEachWithItsOwnLines) {
    TempTree tree;
    constexpr int files = 200;
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        tree.file(names.back(), "river " + std::to_string(i) + "\n");
    }
    const auto directory = std::make_shared<const UniqueFd>(
        ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory->valid());
    NotingBatches noting;
    const ReportFile report;
    WalkOptions options;
    options.fileSystem = &noting;
    options.workers = 2;
    options.readers = 0;
    ScanPool pool(noting, "RIVER", report, nullptr, options);
    ASSERT_TRUE(pool.active());
    const WindowDirectory held = pool.holdDirectory(directory);
    ASSERT_NE(held, nullptr);
    for (const std::string& name : names) {
        struct stat st {};
        ASSERT_EQ(::fstatat(directory->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        ASSERT_TRUE(pool.hasRoom());
        pool.add(held, st.st_dev, st.st_ino, name, name);
    }
    noting.letOpen();
    // The walk takes the files in turn once a worker opened some together
    // (else, on a busy machine, it could take them all itself first).
    ASSERT_TRUE(noting.openedTogether());
    int scannedAway = 0;
    for (int i = 0; i < files; ++i) {
        SCOPED_TRACE(names[i]);
        ScanPool::Head head;
        do {
            head = pool.head(true);
        } while (head.turn == ScanPool::Head::Turn::notYet);
        ASSERT_NE(head.turn, ScanPool::Head::Turn::none);
        EXPECT_EQ(head.name, names[i]);
        if (head.turn == ScanPool::Head::Turn::scanned) {
            ASSERT_EQ(head.scan->outcome, FileScan::Outcome::scanned);
            EXPECT_EQ(head.scan->lines, 1);
            EXPECT_NE(head.scan->records.find("river " + std::to_string(i) + "\r\n"),
                      std::string::npos);
            ++scannedAway;
        }
        pool.pop();
    }
    EXPECT_TRUE(pool.empty());
    EXPECT_GT(scannedAway, 0);
}

}  // namespace
}  // namespace mirvo
