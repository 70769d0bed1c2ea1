#pragma once
// Closes the files one thread has read. Closing is a system call of its own
// for every file, and on many systems a call costs more than what it does:
// where the system can close many descriptors in one call, a closer keeps a
// few waiting and closes them together.

#include <cstddef>

#include "platform/files/unique_fd.h"

namespace mirvo {

class FileCloser {
  public:
    virtual ~FileCloser() = default;
    // Closes `fd`, at once or with the next few.
    virtual void close(UniqueFd fd) = 0;
    // Closes at once whatever waits.
    virtual void closeWaiting() = 0;
    // How many descriptors it may hold at most: those waiting, and any of
    // its own.
    virtual std::size_t mostHeld() const = 0;
};

// Closes each descriptor as it is given.
class ImmediateCloser final : public FileCloser {
  public:
    void close(UniqueFd fd) override { fd.reset(); }
    void closeWaiting() override {}
    std::size_t mostHeld() const override { return 0; }
};

}  // namespace mirvo
