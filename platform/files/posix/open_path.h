#pragma once
// Opening by path without the system's limit on path length: a path longer
// than the limit is opened directory by directory, each step relative to the
// one before. POSIX flags are passed through; returns the descriptor or -1.

#include <string_view>

namespace mirvo {

int openPath(std::string_view path, int flags);

}  // namespace mirvo
