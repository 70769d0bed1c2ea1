#pragma once
// Name matching as DOS did it, carried over to long names: the name and the
// pattern are each split at their last '.' into a name part and an extension
// part (no dot: an empty extension) and matched part by part, ignoring ASCII
// case. In a pattern part '*' matches the rest of the name's part (what
// follows it in that part counts for nothing), '?' matches any one character
// or none at the end of the name's part, and any other character itself.

#include <string_view>

namespace mirvo {

bool matchesNamePattern(std::string_view name, std::string_view pattern);

// A pattern split once, for matching many names against it. It views the
// text it was made from.
struct NamePattern {
    explicit NamePattern(std::string_view pattern);
    std::string_view base;
    std::string_view extension;
};
bool matchesNamePattern(std::string_view name, const NamePattern& pattern);

}  // namespace mirvo
