#include "platform/files/byte_ring.h"

#include <gtest/gtest.h>

namespace mirvo {
namespace {

constexpr std::size_t capacity = ByteRing::capacity;

// Places a piece of `size` bytes and queues it; the offset it went to.
std::size_t place(ByteRing& ring, std::size_t size) {
    ByteRing::Place where;
    EXPECT_TRUE(ring.fits(size, where)) << size;
    ring.push(where, 1, size, ByteRing::Kind::data);
    return where.offset;
}

TEST(ByteRing, PiecesStartOnSixtyFourByteBoundariesWithAGuardAfterEach) {
    ByteRing ring;
    // 100 bytes take 128 and the guard, 64 take 64 and the guard, 1 takes 64 and the guard.
    const struct {
        std::size_t size;
        std::size_t offset;
    } pieces[] = {{100, 0}, {64, 192}, {1, 320}, {5, 448}};
    for (const auto& p : pieces)
        EXPECT_EQ(place(ring, p.size), p.offset) << p.size;
    EXPECT_EQ(ring.count(), 4u);
    EXPECT_EQ(ring.front().offset, 0u);
    EXPECT_EQ(ring.front().size, 100u);
    // Emptied, it starts at the front again.
    while (ring.count() > 0)
        ring.pop();
    EXPECT_EQ(place(ring, 1), 0u);
}

TEST(ByteRing, APieceThatWouldRunPastTheEndStartsAtTheFrontAndCountsWhatItLeaves) {
    ByteRing ring;
    EXPECT_EQ(place(ring, 100000), 0u);       // takes 100096
    EXPECT_EQ(place(ring, 100000), 100096u);  // up to 200192
    ring.pop();                               // the front is free again
    EXPECT_EQ(place(ring, 50000), 200192u);   // takes 50112, up to 250304
    // 50112 more would run past the end: it goes to the front, and the
    // 11840 bytes left at the end count as held until it is gone.
    EXPECT_EQ(place(ring, 50000), 0u);
    // Held now: 100096 + 50112 + 11840 + 50112; what is left fits exactly
    // between the last piece and the oldest, and not a byte more.
    ByteRing::Place where;
    EXPECT_FALSE(ring.fits(49921, where));
    ASSERT_TRUE(ring.fits(49920, where));
    EXPECT_EQ(where.offset, 50112u);
    EXPECT_EQ(where.offset + 49920 + 64, 100096u);  // the guard ends where the oldest begins
}

TEST(ByteRing, EndsHoldNoBytesButThePiecesAreCounted) {
    ByteRing ring;
    ByteRing::Place where;
    for (std::size_t i = 0; i < ByteRing::maxPieces; ++i) {
        ASSERT_TRUE(ring.fits(0, where));
        ring.push(where, i, 0, ByteRing::Kind::end);
    }
    EXPECT_FALSE(ring.fits(0, where));
    ring.pop();
    ASSERT_TRUE(ring.fits(0, where));
    // Emptied, the ring starts at the front again, whole.
    while (ring.count() > 0)
        ring.pop();
    ASSERT_TRUE(ring.fits(capacity - 64, where));
    EXPECT_EQ(where.offset, 0u);
    EXPECT_FALSE(ring.fits(capacity - 63, where));
}

}  // namespace
}  // namespace mirvo
