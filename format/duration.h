#pragma once

#include <string_view>

namespace mirvo {

// Elapsed seconds as "%d second(s)" below a minute, else "%d minute(s) %d
// second(s)"; a fraction is truncated toward zero, and there is no hours
// field. The text lives in a buffer of this module and is valid until the
// next call.
std::string_view formatDuration(double seconds);

}  // namespace mirvo
