/*
 * Forks a child that drops inherited descriptors, takes a lowered soft limit and runs the body,
 * then reports through its exit status, which the parent waits for and checks.
 */
#include "support/descriptors.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace mirvo::test {

void closeInheritedDescriptors() {
    if (::close_range(3, ~0U, 0) == 0) return;
    const long open = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (open > 0 ? open : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

void withDescriptorLimit(unsigned long files, const std::function<void()>& body) {
    // Buffered output would otherwise be copied by the fork and printed twice.
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(120);
        closeInheritedDescriptors();
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = files;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
        body();
        // `_exit` skips stdio's own flush, so failure messages would be lost without this.
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "under " << files << " descriptors: status " << status;
}

}  // namespace mirvo::test
