#include "platform/files/descriptor_budget.h"

#include <errno.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>

namespace mirvo {
namespace {

// Set and run on the walk's thread only.
struct GiveBack {
    void (*run)(void*) = nullptr;
    void* context = nullptr;
};
GiveBack descriptorGiveBack;

std::size_t quarterOfLimit(unsigned long long softLimit, unsigned long long most) {
    if (softLimit < 20) return 0;
    return static_cast<std::size_t>(std::min<unsigned long long>(most, (softLimit - 16) / 4));
}

// Set once at start, before any thread.
std::size_t freeWhenStarted = 0;

unsigned long long softLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<unsigned long long>(limit.rlim_cur);
}

// The limit the shares are measured against: descriptors open at start
// take numbers below the limit like the program's own.
unsigned long long budgetLimit() {
    const unsigned long long limit = softLimit();
    if (freeWhenStarted == 0) return limit;
    return std::min<unsigned long long>(limit, freeWhenStarted + 3);
}

}  // namespace

std::size_t heldDirectoryShare(unsigned long long softLimit) {
    return quarterOfLimit(softLimit, 64);
}

std::size_t heldDirectoryShare() {
    return heldDirectoryShare(budgetLimit());
}

std::size_t workerDescriptorShare(unsigned long long softLimit) {
    // Above 272 descriptors, half of the limit less 64, which the other
    // shares and what the rest of the program holds still leave room for:
    // the places for directories listed ahead of the walk come from it.
    // From 272 on that is never less than the quarter it was.
    if (softLimit <= 272) return quarterOfLimit(softLimit, 64);
    return static_cast<std::size_t>(std::min<unsigned long long>(640, (softLimit - 16) / 2 - 64));
}

std::size_t workerDescriptorShare() {
    return workerDescriptorShare(budgetLimit());
}

std::size_t fileBatchShare(unsigned long long softLimit) {
    return quarterOfLimit(softLimit, 320);
}

std::size_t fileBatchShare() {
    return fileBatchShare(budgetLimit());
}

std::size_t mostDescriptorsHeld(unsigned long long softLimit) {
    // Besides the shares: the 16 kept free, and one file for each thread
    // (32 at most, and the walk), with room to spare.
    constexpr unsigned long long others = 16 + 64;
    return static_cast<std::size_t>(std::min(softLimit, others + heldDirectoryShare(softLimit) +
                                                            workerDescriptorShare(softLimit) +
                                                            fileBatchShare(softLimit)));
}

std::size_t mostDescriptorsHeld() {
    return mostDescriptorsHeld(budgetLimit());
}

void budgetFromFreeDescriptors(std::size_t freeAtStart) {
    freeWhenStarted = freeAtStart;
}

bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

void giveBackDescriptors() {
    const GiveBack giveBack = descriptorGiveBack;
    if (giveBack.run != nullptr) giveBack.run(giveBack.context);
}

void setDescriptorGiveBack(void (*giveBack)(void* context), void* context) {
    descriptorGiveBack = {giveBack, context};
}

}  // namespace mirvo
