#pragma once

#include <cstdint>
#include <string_view>

namespace mirvo {

// The value in decimal with a comma between groups of three digits
// (1234567 -> "1,234,567"); a negative value keeps its "-" in front
// ("-1,234"). The text lives in a buffer of this module and is valid until
// the next call.
std::string_view groupDigits(std::int64_t value);

}  // namespace mirvo
