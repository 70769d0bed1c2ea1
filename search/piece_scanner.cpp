#include "search/piece_scanner.h"

#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define MIRVO_X86_VECTORS 1
#endif

namespace mirvo {
namespace {

// Pieces in a complete line of `length` bytes, its line feed included.
std::int64_t piecesOf(std::size_t length) {
    return static_cast<std::int64_t>((length + pieceLimit - 1) / pieceLimit);
}

const char* findByte(const char* begin, const char* end, char byte) {
    const void* at = std::memchr(begin, byte, static_cast<std::size_t>(end - begin));
    return at == nullptr ? nullptr : static_cast<const char*>(at);
}

const char* findLastByte(const char* begin, const char* end, char byte) {
    const void* at = ::memrchr(begin, byte, static_cast<std::size_t>(end - begin));
    return at == nullptr ? nullptr : static_cast<const char*>(at);
}

// Lines counted so far, and the length of the unfinished line at the point
// reached.
struct LineCount {
    std::int64_t lines = 0;
    std::size_t run = 0;
};

#if defined(MIRVO_X86_VECTORS)

// Adds the line feeds of one 64-byte stretch, given as a bit mask. Only the
// gap that runs into the stretch can be longer than a piece, so each stretch
// costs the same however its lines fall.
inline void countStretch(std::uint64_t mask, int popcount, std::int64_t& lines, std::size_t& run) {
    if (mask == 0) {
        run += 64;
        return;
    }
    lines += popcount;
    const std::size_t firstLength = run + static_cast<std::size_t>(__builtin_ctzll(mask)) + 1;
    if (firstLength > pieceLimit) lines += piecesOf(firstLength) - 1;
    run = static_cast<std::size_t>(__builtin_clzll(mask));
}

// Each loop counts whole 64-byte stretches and returns where it stopped. The
// counts stay in locals inside the loop, out of memory.
const char* countChunksSse2(const char* at, const char* end, LineCount& count) {
    const __m128i newline = _mm_set1_epi8('\n');
    std::int64_t lines = count.lines;
    std::size_t run = count.run;
    while (end - at >= 64) {
        std::uint64_t mask = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
            const auto bits =
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
            mask |= static_cast<std::uint64_t>(bits) << (16 * part);
        }
        countStretch(mask, mask == 0 ? 0 : __builtin_popcountll(mask), lines, run);
        at += 64;
    }
    count = {lines, run};
    return at;
}

__attribute__((target("avx2,popcnt,bmi"))) const char* countChunksAvx2(const char* at,
                                                                       const char* end,
                                                                       LineCount& count) {
    const __m256i newline = _mm256_set1_epi8('\n');
    std::int64_t lines = count.lines;
    std::size_t run = count.run;
    while (end - at >= 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
        const auto lowBits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, newline)));
        const auto highBits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, newline)));
        const std::uint64_t mask = lowBits | static_cast<std::uint64_t>(highBits) << 32;
        countStretch(mask, static_cast<int>(_mm_popcnt_u64(mask)), lines, run);
        at += 64;
    }
    count = {lines, run};
    return at;
}

// The rest of a count that ends just after a line feed, fewer than 64 bytes
// from `at`, in one stretch that ends at `end` and overlaps what is counted:
// the bytes before `at` down to end - 64 belong to the same count.
__attribute__((target("avx2,popcnt,bmi"))) const char* countLastStretchAvx2(const char* at,
                                                                            const char* end,
                                                                            LineCount& count) {
    const char* const base = end - 64;
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 32));
    const auto lowBits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, newline)));
    const auto highBits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, newline)));
    const std::uint64_t mask =
        (lowBits | static_cast<std::uint64_t>(highBits) << 32) >> (at - base);
    // The run left after it means nothing: the count ends with a line.
    countStretch(mask, static_cast<int>(_mm_popcnt_u64(mask)), count.lines, count.run);
    return end;
}

// Whole lines from `begin`, which starts a line, while none of them is
// longer than a piece: then every line feed ends exactly one piece, and the
// line feeds are simply added up, 128 bytes a step. A line of 255 or more
// characters leaves at least one whole 128-byte step without a line feed;
// the count stops before such a step and leaves the rest to the exact count.
__attribute__((target("avx2,popcnt,bmi"))) const char* countShortLinesAvx2(const char* begin,
                                                                           const char* end,
                                                                           LineCount& count) {
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    const char* at = begin;
    bool longLine = false;
    while (!longLine && end - at >= 128) {
        // Each byte of the sum counts up to 4 a step: 63 steps fit a byte.
        __m256i sum = zero;
        for (int step = 0; step < 63 && end - at >= 128; ++step, at += 128) {
            const __m256i a = _mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), newline);
            const __m256i b = _mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), newline);
            const __m256i c = _mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 64)), newline);
            const __m256i d = _mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 96)), newline);
            const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
            if (_mm256_testz_si256(any, any)) {
                longLine = true;
                break;
            }
            // A line feed compares as -1.
            sum =
                _mm256_sub_epi8(sum, _mm256_add_epi8(_mm256_add_epi8(a, b), _mm256_add_epi8(c, d)));
        }
        const __m256i wide = _mm256_sad_epu8(sum, zero);
        count.lines += _mm256_extract_epi64(wide, 0) + _mm256_extract_epi64(wide, 1) +
                       _mm256_extract_epi64(wide, 2) + _mm256_extract_epi64(wide, 3);
    }
    const char* lastNewline = findLastByte(begin, at, '\n');
    count.run = static_cast<std::size_t>(at - (lastNewline != nullptr ? lastNewline + 1 : begin));
    return at;
}

#endif

}  // namespace

std::string_view skipBlanks(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return text.substr(at);
}

PieceScanner::PieceScanner(std::string_view needle, SimdLevel level)
    : search_(needle, level), level_(level) {}

void PieceScanner::start() {
    lineNumber_ = 0;
    carried_ = 0;
    midLine_ = false;
}

void PieceScanner::piece(const char* data, std::size_t size, MatchSink& sink) {
    ++lineNumber_;
    const char* nul = findByte(data, data + size, '\0');
    const char* end = nul != nullptr ? nul : data + size;
    if (search_.find(data, end) != end) {
        sink.onMatch(lineNumber_,
                     skipBlanks(std::string_view(data, static_cast<std::size_t>(end - data))));
    }
}

void PieceScanner::slowLine(const char* data, std::size_t size, bool complete, MatchSink& sink) {
    while (size >= pieceLimit) {
        piece(data, pieceLimit, sink);
        data += pieceLimit;
        size -= pieceLimit;
    }
    if (size == 0) return;
    if (complete) {
        piece(data, size, sink);
    } else {
        std::memcpy(carry_, data, size);
        carried_ = size;
    }
}

void PieceScanner::countWholeLines(const char* begin, const char* end) {
    // Whole lines between begin and end (end just after a line feed): one
    // piece per line, plus the extra pieces of lines longer than a piece.
    LineCount count;
    const char* at = begin;
#if defined(MIRVO_X86_VECTORS)
    if (level_ == SimdLevel::avx2) {
        at = countShortLinesAvx2(at, end, count);
        at = countChunksAvx2(at, end, count);
        if (at < end && end - begin >= 64) at = countLastStretchAvx2(at, end, count);
    }
    if (level_ != SimdLevel::plain) at = countChunksSse2(at, end, count);
#endif
    for (; at < end; ++at) {
        ++count.run;
        if (*at == '\n') {
            count.lines += piecesOf(count.run);
            count.run = 0;
        }
    }
    lineNumber_ += count.lines;
}

void PieceScanner::feed(const char* data, std::size_t size, MatchSink& sink) {
    const char* at = data;
    const char* const end = data + size;

    // First finish the piece that the last block left unfinished.
    if (carried_ > 0) {
        const std::size_t room = pieceLimit - carried_;
        const std::size_t look = std::min(room, size);
        const char* newline = findByte(at, at + look, '\n');
        const std::size_t take =
            newline != nullptr ? static_cast<std::size_t>(newline - at) + 1 : look;
        std::memcpy(carry_ + carried_, at, take);
        carried_ += take;
        at += take;
        if (newline == nullptr && carried_ < pieceLimit) return;  // still unfinished
        piece(carry_, carried_, sink);
        carried_ = 0;
        midLine_ = newline == nullptr;
    }

    while (at < end) {
        if (midLine_) {
            // The rest of a long line, piece by piece.
            const char* newline = findByte(at, end, '\n');
            const char* lineEnd = newline != nullptr ? newline + 1 : end;
            slowLine(at, static_cast<std::size_t>(lineEnd - at), newline != nullptr, sink);
            at = lineEnd;
            midLine_ = newline == nullptr && carried_ == 0;
            if (newline == nullptr) return;
            continue;
        }
        // At the start of a line: look for the needle across the rest.
        const char* hit = search_.find(at, end);
        const char* tailStart;
        if (hit == end) {
            const char* lastNewline = findLastByte(at, end, '\n');
            tailStart = lastNewline != nullptr ? lastNewline + 1 : at;
            countWholeLines(at, tailStart);
        } else {
            const char* before = findLastByte(at, hit, '\n');
            const char* lineStart = before != nullptr ? before + 1 : at;
            countWholeLines(at, lineStart);
            const char* newline = findByte(hit, end, '\n');
            if (newline == nullptr) {
                tailStart = lineStart;
            } else {
                const std::size_t length = static_cast<std::size_t>(newline - lineStart) + 1;
                if (length <= pieceLimit) {
                    // One piece. It matches unless the hit runs past its line
                    // feed or a NUL stands before it; a later hit in the same
                    // line would fail the same way.
                    ++lineNumber_;
                    const char* nul = findByte(lineStart, newline, '\0');
                    const bool valid =
                        hit + search_.size() <= newline + 1 && (nul == nullptr || nul > hit);
                    if (valid) {
                        const char* textEnd = nul != nullptr ? nul : newline + 1;
                        sink.onMatch(
                            lineNumber_,
                            skipBlanks(std::string_view(
                                lineStart, static_cast<std::size_t>(textEnd - lineStart))));
                    }
                } else {
                    slowLine(lineStart, length, true, sink);
                }
                at = newline + 1;
                continue;
            }
        }
        // The last line of the block has no line feed yet: its whole pieces
        // now, the unfinished one carried into the next block.
        const std::size_t tail = static_cast<std::size_t>(end - tailStart);
        slowLine(tailStart, tail, false, sink);
        midLine_ = tail >= pieceLimit && carried_ == 0;
        return;
    }
}

void PieceScanner::finish(MatchSink& sink) {
    if (carried_ > 0) piece(carry_, carried_, sink);
    carried_ = 0;
    midLine_ = false;
}

}  // namespace mirvo
