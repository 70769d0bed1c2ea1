#include "platform/files/byte_ring.h"

namespace mirvo {
namespace {

constexpr std::size_t slack = 64;

constexpr std::size_t roundUp(std::size_t n) {
    return (n + 63) & ~std::size_t{63};
}

// Ring bytes a piece of `size` bytes takes, with the guard after it.
constexpr std::size_t footprint(std::size_t size) {
    return size == 0 ? 0 : roundUp(size) + slack;
}

}  // namespace

bool ByteRing::fits(std::size_t size, Place& place) const {
    const std::size_t room = footprint(size);
    place.waste = writeAt_ + room > capacity ? capacity - writeAt_ : 0;
    place.offset = place.waste != 0 ? 0 : writeAt_;
    return used_ + place.waste + room <= capacity && count_ < maxPieces;
}

void ByteRing::push(const Place& place, std::uint64_t number, std::size_t size, Kind kind,
                    bool failed, FileIdentity identity) {
    // An end holds no bytes.
    const std::size_t span = kind == Kind::end ? 0 : place.waste + footprint(size);
    pieces_[(head_ + count_) % maxPieces] = {number, place.offset, size,    span,
                                             kind,   failed,       identity};
    ++count_;
    used_ += span;
    if (span != 0) writeAt_ = (place.offset + footprint(size)) % capacity;
}

void ByteRing::pop() {
    used_ -= front().span;
    head_ = (head_ + 1) % maxPieces;
    --count_;
    if (count_ == 0) writeAt_ = 0;  // all free again: start at the front
}

}  // namespace mirvo
