// The descriptor budget's shares, and what the rest of the program holds
// beside them, fit within the limit they are taken from.

#include "platform/files/descriptor_budget.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mirvo
