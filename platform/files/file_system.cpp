#include "platform/files/file_system.h"

#include <errno.h>

#include <atomic>

namespace mirvo {
namespace {

// Read by the walk and its workers; replaced only between walks.
std::atomic<FileSystem*> replaced{nullptr};

}  // namespace

bool listDirectory(FileSystem& fs, int directory, DirectoryVisitor& visitor) {
    for (bool fromStart = true;;) {
        const std::ptrdiff_t given = fs.readListing(directory, fromStart, visitor);
        if (given == 0) return true;
        if (given < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        fromStart = false;
    }
}

FileSystem& fileSystem() {
    FileSystem* fs = replaced.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : posixFileSystem();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(replaced.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() {
    replaced.store(previous_, std::memory_order_release);
}

}  // namespace mirvo
