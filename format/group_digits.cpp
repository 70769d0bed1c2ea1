#include "format/group_digits.h"

#include <cstring>

namespace mirvo {
namespace {

char groupBuffer[256];

}  // namespace

std::string_view groupDigits(std::int64_t value) {
    std::memset(groupBuffer, 0, sizeof groupBuffer);

    // The magnitude in unsigned arithmetic, so that the most negative value
    // has one too.
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) magnitude = 0 - magnitude;

    // Digits from the right, a comma before every fourth.
    char scratch[32];
    char* start = scratch + sizeof scratch;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) *--start = ',';
        *--start = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0) *--start = '-';

    const auto length = static_cast<std::size_t>(scratch + sizeof scratch - start);
    std::memcpy(groupBuffer, start, length);
    return {groupBuffer, length};
}

}  // namespace mirvo
