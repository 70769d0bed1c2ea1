#include "format/duration.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mirvo {
namespace {

char durationBuffer[128];

// Truncation toward zero into 64 bits. Past the range (or NaN) a plain
// conversion is undefined, so such values are pinned to its ends (NaN to 0).
std::int64_t wholeSeconds(double seconds) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(seconds)) return 0;
    if (seconds >= limit) return std::numeric_limits<std::int64_t>::max();
    if (seconds < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(seconds);
}

char* append(char* out, std::int64_t number) {
    return std::to_chars(out, durationBuffer + sizeof durationBuffer, number).ptr;
}

char* append(char* out, std::string_view text) {
    for (char c : text)
        *out++ = c;
    return out;
}

}  // namespace

std::string_view formatDuration(double seconds) {
    const std::int64_t s = wholeSeconds(seconds);
    const std::int64_t minutes = s / 60;
    char* out = durationBuffer;
    if (minutes < 1) {
        out = append(out, s);
        out = append(out, " second(s)");
    } else {
        out = append(out, minutes);
        out = append(out, " minute(s) ");
        out = append(out, s % 60);
        out = append(out, " second(s)");
    }
    *out = 0;
    return {durationBuffer, static_cast<std::size_t>(out - durationBuffer)};
}

}  // namespace mirvo
