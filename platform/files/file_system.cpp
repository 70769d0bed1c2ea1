/*
 * Loops over a FileSystem's single calls: listing reads until one gives nothing, and scanning
 * opens one file at a time.
 */
#include "platform/files/file_system.h"

#include <errno.h>

namespace mirvo {

bool listDirectory(FileSystem& fs, int directory, DirectoryVisitor& visitor) {
    for (bool fromStart = true;;) {
        const std::ptrdiff_t given = fs.readListing(directory, fromStart, visitor);
        if (given == 0) return true;
        if (given < 0) {
            // An interrupted first read is retried with fromStart still true, so the listing still
            // begins at its start.
            if (errno == EINTR) continue;
            return false;
        }
        fromStart = false;
    }
}

void SingleFiles::openForScanning(Opening* openings, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        Opening& opening = openings[i];
        opening.fd = fs_.openForScanning(opening.directory, opening.name);
        // Taken before the next open can overwrite errno.
        opening.error = opening.fd.valid() ? 0 : errno;
    }
}

}  // namespace mirvo
