/*
 * Each match is one left-to-right pass over the name part and one over the extension, with no
 * backtracking and no allocation.
 */
#include "search/name_match.h"

#include <tuple>
#include <utility>

namespace mirvo {
namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool matchPart(std::string_view name, std::string_view pattern) {
    std::size_t at = 0;
    for (const char p : pattern) {
        if (p == '*') return true;
        if (p == '?') {
            // Takes a character whenever one is left, so "a?b" rejects "ab": '?' uses up the 'b'.
            if (at < name.size()) ++at;
            continue;
        }
        if (at == name.size() || upper(name[at]) != upper(p)) return false;
        ++at;
    }
    return at == name.size();
}

// {name part, extension part}, split at the last '.'.
std::pair<std::string_view, std::string_view> splitAtLastDot(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    // The pattern "*" thus has an empty extension: it matches "readme" but not "a.txt", whose
    // "txt" is left over.
    if (dot == std::string_view::npos) return {text, {}};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

}  // namespace

NamePattern::NamePattern(std::string_view pattern) {
    std::tie(base, extension) = splitAtLastDot(pattern);
}

bool matchesNamePattern(std::string_view name, const NamePattern& pattern) {
    const auto [nameBase, nameExtension] = splitAtLastDot(name);
    return matchPart(nameBase, pattern.base) && matchPart(nameExtension, pattern.extension);
}

bool matchesNamePattern(std::string_view name, std::string_view pattern) {
    // The temporary lives until the call returns, and its views point into the caller's text.
    return matchesNamePattern(name, NamePattern(pattern));
}

}  // namespace mirvo
