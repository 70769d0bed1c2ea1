#pragma once
// A file system of a test's own: in a child process, a private mount
// namespace with a small tmpfs mounted on a directory, seen by nothing outside
// that child. Making one needs root (or user namespaces); a test that cannot
// have one skips:
//
//     const PrivateMountRun onTmpfs = onPrivateTmpfs(mountPoint, "4m", [&] { ...; return ok; });
//     if (!onTmpfs.mounted) GTEST_SKIP() << kNoPrivateMount;
//     ASSERT_TRUE(onTmpfs.passed) << what the child left behind;

#include <functional>
#include <string>

namespace mirvo {

inline constexpr const char* kNoPrivateMount =
    "cannot mount a file system of the test's own here (needs root or user namespaces)";

struct PrivateMountRun {
    bool mounted = false;  // false: the system permits no private mount here
    bool passed = false;   // the body returned true and no check failed in the child
};

// Forks. The child leaves the caller's mount namespace, mounts a tmpfs of
// `size` (as the mount option, e.g. "4m") on `mountPoint`, which must exist,
// runs `body` and ends; checks that fail in it are printed by the child.
// Returns once the child has ended.
PrivateMountRun onPrivateTmpfs(const std::string& mountPoint, const std::string& size,
                               const std::function<bool()>& body);

}  // namespace mirvo
