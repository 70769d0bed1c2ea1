#pragma once
// The owner of a descriptor: it closes what it holds when it goes, and
// cannot be copied.

#include <memory>
#include <utility>

namespace mirvo {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes what it holds and takes `fd`.
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// A descriptor more than one owner may hold: it closes when the last lets go.
class SharedFd {
  public:
    SharedFd() = default;
    SharedFd(UniqueFd fd)  // NOLINT(google-explicit-constructor): takes it over
        : fd_(fd.valid() ? std::make_shared<UniqueFd>(std::move(fd)) : nullptr) {}
    // Shares a descriptor that others own too (null or invalid: none).
    explicit SharedFd(std::shared_ptr<UniqueFd> fd)
        : fd_(fd != nullptr && fd->valid() ? std::move(fd) : nullptr) {}

    int get() const { return fd_ != nullptr ? fd_->get() : -1; }
    bool valid() const { return fd_ != nullptr; }
    // Lets go of it: it closes unless another owner holds it.
    void reset() { fd_.reset(); }
    // Another owner of it (null when it holds none).
    std::shared_ptr<const UniqueFd> share() const { return fd_; }

  private:
    std::shared_ptr<UniqueFd> fd_;
};

}  // namespace mirvo
