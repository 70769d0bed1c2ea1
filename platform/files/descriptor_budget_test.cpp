// The descriptor budget's shares, and what the rest of the program holds
// beside them, fit within the limit they are taken from.

#include "platform/files/descriptor_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

namespace mirvo {
namespace {

TEST(DescriptorBudget, TheSharesAndTheRestFitWithinEveryLimit) {
    // The 16 kept free and the 64 for the threads' own files and the rest
    // of the program, beside the three shares.
    constexpr unsigned long long others = 16 + 64;
    for (unsigned long long limit = 0; limit <= 70000; limit += limit < 4096 ? 1 : 97) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const std::size_t walk = heldDirectoryShare(limit);
        const std::size_t workers = workerDescriptorShare(limit);
        const std::size_t batches = fileBatchShare(limit);
        // Under 20 there is nothing to share.
        if (limit < 20) {
            EXPECT_EQ(walk + workers + batches, 0u);
        }
        // The shares always leave the 16 kept free; from 272, the rest too.
        if (limit >= 20) {
            EXPECT_LE(16 + walk + workers + batches, limit);
        }
        if (limit >= 272) {
            EXPECT_LE(others + walk + workers + batches, limit);
        }
        EXPECT_LE(mostDescriptorsHeld(limit), limit);
        // Under 272 the workers have as much as the walk has.
        if (limit < 272) {
            EXPECT_EQ(workers, walk);
        }
    }
}

// Descriptors open when the program started take numbers below the limit as
// its own do: every share is that of the standard three and those left free,
// whatever the limit (a shell holding 1,009 of 1,024 leaves the shares of a
// limit of 15).
TEST(DescriptorBudget, DescriptorsOpenAtStartLeaveTheSharesOfALowerLimit) {
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const unsigned long long soft = limit.rlim_cur == RLIM_INFINITY ? 1024 : limit.rlim_cur;
    const struct {
        std::size_t free;
        unsigned long long asLimit;
    } cases[] = {{9, 12}, {12, 15}, {61, 64}, {269, 272}, {1021, 1024}, {5000, 5003}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.free) + " free");
        const unsigned long long as = std::min(c.asLimit, soft);
        budgetFromFreeDescriptors(c.free);
        EXPECT_EQ(heldDirectoryShare(), heldDirectoryShare(as));
        EXPECT_EQ(workerDescriptorShare(), workerDescriptorShare(as));
        EXPECT_EQ(fileBatchShare(), fileBatchShare(as));
        EXPECT_EQ(mostDescriptorsHeld(), mostDescriptorsHeld(as));
    }
    // Not counted: the limit alone.
    budgetFromFreeDescriptors(0);
    EXPECT_EQ(workerDescriptorShare(), workerDescriptorShare(soft));
}

}  // namespace
}  // namespace mirvo
