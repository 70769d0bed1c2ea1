#pragma once
// A file batch that opens and closes many files in one call to the system,
// through an io_uring ring of its own, where the kernel has one.

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/files/file_batch.h"

namespace mirvo {

// A batch that opens at most `together` files in one call and keeps at most
// `together` waiting to be closed, holding the ring's descriptor beside
// them; single files where `together` is under 2 or the kernel refuses a
// ring (an old kernel, a sandbox, io_uring turned off, no descriptor left
// for the ring). What the ring cannot open is opened through `plain`, and
// `opened` is told of every descriptor the ring opens.
std::unique_ptr<FileBatch> makeRingBatch(FileSystem& plain, std::size_t together,
                                         std::function<void(const UniqueFd&)> opened);

}  // namespace mirvo
