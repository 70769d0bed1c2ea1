// The name matcher against a model of the rules written apart from it: the
// name and the pattern split at their last '.', the parts matched apart with
// ASCII case ignored; in a pattern part each character before the first '*'
// stands for one position of the name's part ('?' for any character, or for
// none past the part's end) and the '*' takes whatever is left.
//
// Input: the pattern, a NUL, the name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "search/name_match.h"

namespace {

struct Parts {
    std::string_view base;
    std::string_view extension;
};

Parts splitAtLastDot(std::string_view text) {
    for (std::size_t end = text.size(); end > 0; --end) {
        if (text[end - 1] == '.') return {text.substr(0, end - 1), text.substr(end)};
    }
    return {text, {}};
}

bool sameLetter(char a, char b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    return fold(a) == fold(b);
}

bool partMatches(std::string_view name, std::string_view pattern) {
    const std::size_t star = pattern.find('*');
    const std::string_view fixed = pattern.substr(0, star);
    // Without a '*' the name's part cannot be longer than the pattern's.
    if (star == std::string_view::npos && name.size() > fixed.size()) return false;
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        if (fixed[i] == '?') continue;
        if (i >= name.size() || !sameLetter(fixed[i], name[i])) return false;
    }
    return true;
}

bool modelMatches(std::string_view name, std::string_view pattern) {
    const Parts n = splitAtLastDot(name);
    const Parts p = splitAtLastDot(pattern);
    return partMatches(n.base, p.base) && partMatches(n.extension, p.extension);
}

void printEscaped(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            std::fputc(byte, stderr);
        } else {
            std::fprintf(stderr, "\\x%02X", byte);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view pattern = input.substr(0, nul);
    const std::string_view name = nul == std::string_view::npos ? "" : input.substr(nul + 1);
    const bool got = mirvo::matchesNamePattern(name, pattern);
    if (got != modelMatches(name, pattern)) {
        std::fputs("name match: pattern \"", stderr);
        printEscaped(pattern);
        std::fputs("\" name \"", stderr);
        printEscaped(name);
        std::fprintf(stderr, "\": matcher says %s\n", got ? "match" : "no match");
        std::abort();
    }
    return 0;
}
