#pragma once

#include <cstdint>

namespace mirvo {

// The wall clock in whole seconds.
std::int64_t wallClockSeconds();

}  // namespace mirvo
