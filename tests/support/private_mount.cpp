#include "support/private_mount.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace mirvo {
namespace {

// Exit status of a child that could not make its namespace.
constexpr int kUnmounted = 77;

bool mountPrivateTmpfs(const std::string& mountPoint, const std::string& size) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Mounts made here must not show in the namespace the test came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + size;
    return ::mount("mirvo", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace

PrivateMountRun onPrivateTmpfs(const std::string& mountPoint, const std::string& size,
                               const std::function<bool()>& body) {
    // Output still buffered would be written twice, by the child as well.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return {true, false};
    }
    if (child == 0) {
        if (!mountPrivateTmpfs(mountPoint, size)) ::_exit(kUnmounted);
        const bool ok = body();
        std::fflush(stdout);
        ::_exit(ok && !testing::Test::HasFailure() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "the child on the private mount was lost";
        return {true, false};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnmounted) return {false, false};
    return {true, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace mirvo
