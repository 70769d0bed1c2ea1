/*
 * Packs names into growing blocks and returns offsets that stay valid as later blocks are added.
 */
#include "search/name_store.h"

#include <cstring>

namespace mirvo {

std::uint64_t NameStore::append(std::string_view first, std::string_view second) {
    const std::size_t length = first.size() + second.size();
    if (blocks_.empty() || used_ + length > blockSize_) {
        // Each block twice the last, up to the largest; never moved.
        blockSize_ = blocks_.empty() ? firstBlock_ : std::min(maxBlock, 2 * blockSize_);
        // A name longer than the doubled size sets the block's size itself: after a 64-byte block,
        // 200 bytes get 200, not 128.
        blockSize_ = std::max(blockSize_, length);
        blocks_.push_back(std::make_unique<char[]>(blockSize_));
        used_ = 0;
    }
    char* to = blocks_.back().get() + used_;
    if (!first.empty()) std::memcpy(to, first.data(), first.size());
    if (!second.empty()) std::memcpy(to + first.size(), second.data(), second.size());
    // Blocks count as maxBlock apart whatever their real size, as at() expects: place 10 in the
    // third block gives 2 * 65536 + 10 = 131082.
    const std::uint64_t offset = std::uint64_t{blocks_.size() - 1} * maxBlock + used_;
    used_ += length;
    size_ += length;
    return offset;
}

}  // namespace mirvo
