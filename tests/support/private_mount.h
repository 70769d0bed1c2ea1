#pragma once
// A file system of a test's own: in a child process, a private mount
// namespace with a small tmpfs mounted on a directory, seen by nothing outside
// that child.

#include <string>

namespace mirvo {

// Exit status of a child that could not make its namespace (not root, no
// user namespaces): the test skips.
inline constexpr int kNoPrivateMount = 77;

// In a forked child: leaves the caller's mount namespace and mounts a tmpfs
// of `size` (as the mount option, e.g. "4m") on `mountPoint`. Returns false
// when the system does not permit it.
bool mountPrivateTmpfs(const std::string& mountPoint, const std::string& size);

}  // namespace mirvo
