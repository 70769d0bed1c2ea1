// Test labels: walks
#include "search/scan_pool.h"

#include <gtest/gtest.h>

#include "platform/files/report_file.h"
#include "search/directory_reading.h"
#include "search/walker.h"
#include "support/fault_file_system.h"

namespace mirvo {
namespace {

// Where the workers are too few to list ahead, the readers that start while
// storage waits list the walk's directories ahead of it, from when they
// start; where they are enough, the workers list ahead from the start; and
// with no readers nothing lists ahead with fewer than two workers.
TEST(ScanPool, ReadersListAheadOnceTheyStartWhereTheWorkersDoNot) {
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

}  // namespace
}  // namespace mirvo
