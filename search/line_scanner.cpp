/*
 * Turns a text fed block by block into numbered lines and reports those that hold the needle.
 * feed() first completes the line that earlier blocks left open, then scanLines() jumps from hit
 * to hit through the rest and opens the unfinished tail for the next call. An open line lives in
 * two buffers: carry_ holds its bytes for reporting, while overlap_ holds just enough of its end
 * to find a hit that crosses into the next block. start() resets this state for a new text, and
 * finish() closes a last line that had no line feed.
 */
#include "search/line_scanner.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define MIRVO_X86_VECTORS 1
#endif

namespace mirvo {
namespace {

const char* findByte(const char* begin, const char* end, char byte) {
    const void* at = std::memchr(begin, byte, static_cast<std::size_t>(end - begin));
    return at == nullptr ? nullptr : static_cast<const char*>(at);
}

// An empty range gives null, which scanLines() reads as "no line feed in between", so the line
// begins at the start of the range.
const char* findLastByte(const char* begin, const char* end, char byte) {
    const void* at = ::memrchr(begin, byte, static_cast<std::size_t>(end - begin));
    return at == nullptr ? nullptr : static_cast<const char*>(at);
}

#if defined(MIRVO_X86_VECTORS)

// The line feeds of whole steps from `at`, which is left where the steps
// stopped. A line feed compares as -1, so subtracting the comparisons adds
// them up in each byte of `sum`; a byte counts at most 4 a step, so 63 steps
// fit in it before the sums are widened.

__attribute__((target("avx2"))) std::int64_t countLineFeedsAvx2(const char*& at, const char* end) {
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t lines = 0;
    while (end - at >= 128) {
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
            sum =
                _mm256_sub_epi8(sum, _mm256_add_epi8(_mm256_add_epi8(a, b), _mm256_add_epi8(c, d)));
        }
        // Against zero, the sum of absolute differences is a plain sum: each group of eight byte
        // counters becomes one 64-bit total, at most 8 * 252 = 2016.
        const __m256i wide = _mm256_sad_epu8(sum, zero);
        lines += _mm256_extract_epi64(wide, 0) + _mm256_extract_epi64(wide, 1) +
                 _mm256_extract_epi64(wide, 2) + _mm256_extract_epi64(wide, 3);
    }
    return lines;
}

std::int64_t countLineFeedsSse2(const char*& at, const char* end) {
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    std::int64_t lines = 0;
    while (end - at >= 64) {
        __m128i sum = zero;
        for (int step = 0; step < 63 && end - at >= 64; ++step, at += 64) {
            const __m128i a =
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), newline);
            const __m128i b =
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), newline);
            const __m128i c =
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32)), newline);
            const __m128i d =
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48)), newline);
            sum = _mm_sub_epi8(sum, _mm_add_epi8(_mm_add_epi8(a, b), _mm_add_epi8(c, d)));
        }
        const __m128i wide = _mm_sad_epu8(sum, zero);
        lines += _mm_cvtsi128_si64(wide) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(wide, wide));
    }
    return lines;
}

#endif

}  // namespace

// The result points into the caller's bytes. A line feed stops the skipping, so a blank line keeps
// it; a text of blanks alone gives an empty view.
std::string_view skipBlanks(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return text.substr(at);
}

LineScanner::LineScanner(std::string_view needle, SimdLevel level, std::size_t keptLimit)
    : search_(needle, level),
      level_(level),
      canMatch_(needle.find('\n') >= needle.size() - 1),
      keptLimit_(keptLimit),
      carry_(new char[keptLimit]) {
    overlap_.reserve(needle.size());
    window_.reserve(2 * needle.size());
}

void LineScanner::start() {
    lineNumber_ = 0;
    offset_ = 0;
    open_ = false;
    openMatched_ = false;
    openStart_ = 0;
    carried_ = 0;
    kept_ = false;
    overlap_.clear();
}

void LineScanner::countLines(const char* begin, const char* end) {
    const char* at = begin;
    std::int64_t lines = 0;
#if defined(MIRVO_X86_VECTORS)
    if (level_ == SimdLevel::avx2) lines += countLineFeedsAvx2(at, end);
    // This also runs after the AVX2 loop, on the fewer than 128 bytes it leaves. At that level 200
    // bytes go as 128, then 64, then 8 one by one.
    if (level_ != SimdLevel::plain) lines += countLineFeedsSse2(at, end);
#endif
    for (; at < end; ++at)
        lines += *at == '\n';
    lineNumber_ += lines;
}

void LineScanner::openLine(const char* begin, const char* end, bool matched) {
    const auto size = static_cast<std::size_t>(end - begin);
    open_ = true;
    openMatched_ = matched;
    // offset_ still excludes the current block here, so adding the position within the block gives
    // the place in the whole text.
    openStart_ = offset_ + static_cast<std::uint64_t>(begin - block_);
    kept_ = size <= keptLimit_;
    carried_ = 0;
    if (kept_) {
        std::memcpy(carry_.get(), begin, size);
        carried_ = size;
    }
    overlap_.clear();
    // Once the line has matched, no further search is made in it, so its overlap is not needed.
    if (!matched) extendOverlap(begin, end);
}

void LineScanner::extendOverlap(const char* begin, const char* end) {
    // A crossing occurrence has at least one byte in the next block, so at most size - 1 lie
    // before it. With a five-byte needle, "abc" followed by "de" leaves "bcde".
    const std::size_t keep = search_.size() - 1;
    if (keep == 0) return;
    const auto size = static_cast<std::size_t>(end - begin);
    if (size >= keep) {
        overlap_.assign(end - keep, keep);
        return;
    }
    overlap_.append(begin, size);
    if (overlap_.size() > keep) overlap_.erase(0, overlap_.size() - keep);
}

void LineScanner::extendOpenLine(const char* begin, const char* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    // Once kept_ is false it stays so for this line: a later, smaller piece could fit by size but
    // would leave a gap in carry_.
    if (kept_ && carried_ + size <= keptLimit_) {
        std::memcpy(carry_.get() + carried_, begin, size);
        carried_ += size;
    } else {
        kept_ = false;
    }
    if (!openMatched_) extendOverlap(begin, end);
}

bool LineScanner::matchesAcross(const char* head, std::size_t size) {
    // The window holds fewer than two needles' worth of bytes, and neither
    // side alone can hold the needle: whatever is found in it crosses.
    if (overlap_.empty()) return false;
    window_.assign(overlap_);
    // For "RIVER", an overlap of "ri" and a head of "ver\n" give "river\n", a hit. Both parts are
    // at most size - 1 bytes, so the window stays within the room reserved for it.
    window_.append(head, std::min(search_.size() - 1, size));
    const char* begin = window_.data();
    const char* end = begin + window_.size();
    return search_.find(begin, end) != end;
}

void LineScanner::emitOpenLine(const char* rest, std::size_t restSize, bool lineFeed,
                               std::uint64_t endOffset, MatchSink& sink) {
    // The line feed counts towards the limit. With a limit of 4, "abc" carried and "de\n" arriving
    // make 6, so the line goes out as a long match of length 5.
    const std::size_t whole = carried_ + restSize + (lineFeed ? 1 : 0);
    if (kept_ && whole <= keptLimit_) {
        // whole - carried_ includes the line feed, which must directly follow the rest in memory.
        // finish() passes null, as all its bytes are already carried.
        if (rest != nullptr) std::memcpy(carry_.get() + carried_, rest, whole - carried_);
        sink.onMatch(lineNumber_, skipBlanks(std::string_view(carry_.get(), whole)));
    } else {
        sink.onLongMatch(lineNumber_, openStart_, endOffset - openStart_, lineFeed);
    }
}

void LineScanner::scanLines(const char* at, const char* end, MatchSink& sink) {
    while (at < end) {
        // A needle that cannot match takes the no-hit path at once, so lines are still counted and
        // the tail is still opened.
        const char* hit = canMatch_ ? search_.find(at, end) : end;
        if (hit == end) {
            const char* last = findLastByte(at, end, '\n');
            const char* tail = last != nullptr ? last + 1 : at;
            countLines(at, tail);
            if (tail < end) openLine(tail, end, false);
            return;
        }
        const char* before = findLastByte(at, hit, '\n');
        const char* lineStart = before != nullptr ? before + 1 : at;
        // Counts the lines before the matching one, which gets its own number only when its line
        // feed is found, here or in a later block.
        countLines(at, lineStart);
        // The first line feed from the hit ends its line: a needle holds one
        // at most, as its last byte.
        const char* newline = findByte(hit, end, '\n');
        if (newline == nullptr) {
            openLine(lineStart, end, true);
            return;
        }
        ++lineNumber_;
        sink.onMatch(lineNumber_,
                     skipBlanks(std::string_view(
                         lineStart, static_cast<std::size_t>(newline + 1 - lineStart))));
        // Going on after the line feed skips further hits in the same line, so it is reported
        // once.
        at = newline + 1;
    }
}

void LineScanner::feed(const char* data, std::size_t size, MatchSink& sink) {
    block_ = data;
    const char* at = data;
    const char* const end = data + size;
    if (open_ && size > 0) {
        const char* newline = findByte(data, end, '\n');
        const char* restEnd = newline != nullptr ? newline + 1 : end;
        // This must come before extendOpenLine(), which would move this block's bytes into
        // overlap_. The search stops at restEnd, so a hit in a later line is not credited to this
        // one.
        if (!openMatched_ && canMatch_) {
            openMatched_ = matchesAcross(data, static_cast<std::size_t>(restEnd - data)) ||
                           search_.find(data, restEnd) != restEnd;
        }
        if (newline == nullptr) {
            extendOpenLine(data, end);
        } else {
            ++lineNumber_;
            if (openMatched_) {
                const auto restSize = static_cast<std::size_t>(newline - data);
                emitOpenLine(data, restSize, true, offset_ + restSize, sink);
            }
            open_ = false;
            at = restEnd;
        }
    }
    // A line still open has taken the whole block. Otherwise `at` begins a line, as scanLines()
    // requires.
    if (!open_) scanLines(at, end, sink);
    // Advanced last, because openLine() and emitOpenLine() work out places from the offset of the
    // block's start.
    offset_ += size;
}

// lineNumber_ and offset_ stay readable until start(). With no line open, nothing is counted or
// reported.
void LineScanner::finish(MatchSink& sink) {
    if (open_) {
        ++lineNumber_;
        if (openMatched_) emitOpenLine(nullptr, 0, false, offset_, sink);
    }
    open_ = false;
    carried_ = 0;
    kept_ = false;
    overlap_.clear();
}

}  // namespace mirvo
