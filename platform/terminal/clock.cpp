/*
 * Returns seconds since the Unix epoch, widened to 64 bits.
 */
#include "platform/terminal/clock.h"

#include <time.h>

namespace mirvo {

std::int64_t wallClockSeconds() {
    return static_cast<std::int64_t>(::time(nullptr));
}

}  // namespace mirvo
