/*
 * Derives how many descriptors may be held from the soft limit on open files, and keeps one
 * process-wide hook that gives descriptors back when an open runs out.
 */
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

}  // namespace

std::size_t heldDirectoryShare(unsigned long long softLimit) {
    // The subtraction is unsigned, so a limit under 16 would wrap round to the full 64. A limit of
    // 20 gives 1, 100 gives 21, 1024 gives 64.
    if (softLimit < 20) return 0;
    return static_cast<std::size_t>(std::min<unsigned long long>(64, (softLimit - 16) / 4));
}

std::size_t heldDirectoryShare() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return heldDirectoryShare(1024);
    return heldDirectoryShare(static_cast<unsigned long long>(limit.rlim_cur));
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
