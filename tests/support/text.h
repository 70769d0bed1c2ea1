#pragma once
// Small text helpers the tests share. No GoogleTest in here: the fuzz
// targets link it too.

#include <string>
#include <string_view>

namespace mirvo {

// The text with a-z in capitals and every other byte as it was, as the
// program upper-cases what a user typed.
std::string upper(std::string_view text);

}  // namespace mirvo
