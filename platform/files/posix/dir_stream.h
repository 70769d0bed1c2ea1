#pragma once
// The owner of a directory stream: it closes the stream (and the descriptor
// under it) when it goes, and cannot be copied. For the POSIX file system only.

#include <dirent.h>

#include <utility>

namespace mirvo {

class DirStream {
  public:
    DirStream() = default;
    explicit DirStream(DIR* dir) : dir_(dir) {}
    ~DirStream() { reset(); }
    DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    DirStream& operator=(DirStream&& other) noexcept {
        if (this != &other) {
            reset();
            dir_ = std::exchange(other.dir_, nullptr);
        }
        return *this;
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;

    DIR* get() const { return dir_; }
    void reset() {
        if (dir_ != nullptr) ::closedir(dir_);
        dir_ = nullptr;
    }

  private:
    DIR* dir_ = nullptr;
};

}  // namespace mirvo
