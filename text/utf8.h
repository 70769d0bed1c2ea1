#pragma once
// UTF-8 from the system, decoded a byte at a time. A well-formed sequence of
// two to four bytes is one code point; every other byte stands for itself:
// ASCII, a stray continuation byte, C0, C1 and F5-FF, and each byte of a
// sequence that breaks off, is overlong, encodes a surrogate or goes past
// U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirvo {

// One unit of text: a code point decoded from a sequence, or one byte as it is.
struct Utf8Unit {
    char32_t value;
    bool decoded;
    bool operator==(const Utf8Unit&) const = default;
};

// The length of the sequence a lead byte starts, or 0 when it starts none.
int utf8SequenceLength(std::uint8_t lead);

// Whether `byte` may follow the sequence's first `count` bytes (count >= 1).
bool utf8Continues(const std::uint8_t* sequence, int count, std::uint8_t byte);

// Holds at most one unfinished sequence. Each call hands every unit it
// completes to emit, in order: a byte that breaks a sequence off first
// releases the bytes held, then counts on its own.
class Utf8Decoder {
  public:
    template <typename Emit>
    void feed(std::uint8_t byte, Emit&& emit) {
        if (count_ > 0) {
            if (utf8Continues(bytes_, count_, byte)) {
                bytes_[count_++] = byte;
                if (count_ == length_) {
                    count_ = 0;
                    emit(Utf8Unit{codePoint(), true});
                }
                return;
            }
            finish(emit);
        }
        if (const int length = utf8SequenceLength(byte); length > 0) {
            bytes_[0] = byte;
            count_ = 1;
            length_ = length;
            return;
        }
        emit(Utf8Unit{byte, false});
    }

    // The end of the text: the bytes of an unfinished sequence, each as it is.
    template <typename Emit>
    void finish(Emit&& emit) {
        const int held = count_;
        count_ = 0;
        for (int i = 0; i < held; ++i)
            emit(Utf8Unit{bytes_[i], false});
    }

    // No sequence is under way.
    bool idle() const { return count_ == 0; }
    // The bytes of the sequence under way, fed but not yet emitted (at most 3).
    int held() const { return count_; }
    // While emit is handed a decoded unit: the bytes it was decoded from.
    std::span<const std::uint8_t> sequence() const {
        return {bytes_, static_cast<std::size_t>(length_)};
    }

  private:
    char32_t codePoint() const;

    std::uint8_t bytes_[4] = {};
    int count_ = 0;
    int length_ = 0;
};

}  // namespace mirvo
