#include "platform/files/descriptor_budget.h"

#include <errno.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>

namespace mirvo {
namespace {

std::atomic<void (*)()> descriptorGiveBack{nullptr};

}  // namespace

std::size_t heldDirectoryShare(unsigned long long softLimit) {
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
    if (void (*giveBack)() = descriptorGiveBack.load(std::memory_order_acquire)) giveBack();
}

void setDescriptorGiveBack(void (*giveBack)()) {
    descriptorGiveBack.store(giveBack, std::memory_order_release);
}

}  // namespace mirvo
