#pragma once
// A closer that closes the descriptors waiting in one call to the system,
// through an io_uring submission ring of its own, where the kernel has one.

#include <cstddef>
#include <memory>

#include "platform/files/file_closer.h"

namespace mirvo {

// A closer that keeps at most `waiting` descriptors waiting; an immediate
// one where `waiting` is under 2 or the kernel refuses a ring (an old
// kernel, a sandbox, io_uring turned off, no descriptor left for the ring).
std::unique_ptr<FileCloser> makeRingCloser(std::size_t waiting);

}  // namespace mirvo
