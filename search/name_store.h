#pragma once
// The names of a directory read whole, kept back to back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace mirvo {

// Names kept back to back in blocks that are never moved: a huge directory
// fills one after another without copying what it holds, a small one takes
// a small block. No block holds more than 64 KiB, so an offset tells its
// block and the place in it, whatever the total.
class NameStore {
  public:
    // The most one append may hold.
    static constexpr std::size_t maxBlock = 64 * 1024;

    // Appends `first` and `second` together; returns where they start.
    // REQUIRES: first.size() + second.size() <= maxBlock.
    std::uint64_t append(std::string_view first, std::string_view second = {});
    // `length` bytes from `offset`, which append returned.
    const char* at(std::uint64_t offset) const {
        return blocks_[offset / maxBlock].get() + offset % maxBlock;
    }
    // Bytes held.
    std::size_t size() const { return size_; }
    // The first block holds `bytes`, up to a block's most (before the first
    // append).
    void reserve(std::size_t bytes) { firstBlock_ = std::min(bytes, maxBlock); }

  private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockSize_ = 0;  // of the last block
    std::size_t used_ = 0;       // of the last block
    std::size_t size_ = 0;
    std::size_t firstBlock_ = 64;
};

}  // namespace mirvo
