#pragma once
// Opens and closes the files one thread reads. Each open and each close is a
// system call of its own, and on many systems a call costs more than what it
// does: where the system can make many in one call, a batch opens a few files
// together, and keeps the files read waiting to be closed together (with the
// next files opened, or once enough wait).

#include <cstddef>

#include "platform/files/unique_fd.h"

namespace mirvo {

class FileSystem;

class FileBatch {
  public:
    virtual ~FileBatch() = default;

    // One file to open: `name` in the open directory `directory`; the open
    // fills `fd`, or leaves it invalid with the reason in `error`.
    struct Opening {
        int directory = -1;
        const char* name = nullptr;
        UniqueFd fd;
        int error = 0;
    };
    // Opens each of `count` files as FileSystem::openForScanning does, and
    // closes those waiting; in one call where the system can.
    virtual void openForScanning(Opening* openings, std::size_t count) = 0;
    // Closes `fd`, at once or with the next few.
    virtual void close(UniqueFd fd) = 0;
    // Closes at once whatever waits.
    virtual void closeWaiting() = 0;
    // How many descriptors it may hold at most beyond those it opened and
    // gave: those waiting to close, and any of its own.
    virtual std::size_t mostHeld() const = 0;
};

// Opens each file through `fs` and closes each descriptor as it is given.
class SingleFiles final : public FileBatch {
  public:
    explicit SingleFiles(FileSystem& fs) : fs_(fs) {}
    void openForScanning(Opening* openings, std::size_t count) override;
    void close(UniqueFd fd) override { fd.reset(); }
    void closeWaiting() override {}
    std::size_t mostHeld() const override { return 0; }

  private:
    FileSystem& fs_;
};

}  // namespace mirvo
