/*
 * Runs one table of patterns, names and expected results through matchesNamePattern, covering the
 * split at the last dot, both wildcards, letter case and bytes above 127.
 */
#include "search/name_match.h"

#include <gtest/gtest.h>

namespace mirvo {
namespace {

struct NameCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(NameMatch, FollowsTheDosRulesOverLongNames) {
    // "*" and "*." split alike, into a part that takes anything and an empty extension, so both
    // accept "README" and refuse a name with an extension. ".." passes "*." because its last dot
    // leaves "." before it and nothing after.
    const NameCase cases[] = {
        {"*.C", "main.c", true},
        {"*.C", "a.b.c", true},
        {"*.C", "main.cpp", false},
        {"*.C", "main", false},
        {"*.C", ".c", true},
        {"*.*", "main.c", true},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*", "README", true},
        {"*", "main.c", false},
        {"*.", "README", true},
        {"*.", "cron.d", false},
        {"*.", "linux-6.1", false},
        {"*.", ".", true},
        {"*.", "..", true},
        {"FILE?.TXT", "file1.txt", true},
        {"FILE?.TXT", "file.txt", true},
        {"FILE?.TXT", "file12.txt", false},
        {"F?LE.TXT", "fle.txt", false},
        {"??.C", "a.c", true},
        {"??.C", "abc.c", false},
        {"A*B.C", "axxx.c", true},  // what follows '*' in its part counts for nothing
        {"*.C*", "x.cpp", true},
        {"*.?", "x.", true},
        {"*.?", "x.h", true},
        {"*.?", "x.hh", false},
        {"MAIN.C", "Main.C", true},
        {"MAIN.C", "main.h", false},
        {"CAF\xC3\x89.TXT", "caf\xC3\x89.txt", true},  // bytes above 127 compare exactly
        {"CAF\xC3\x89.TXT", "caf\xC3\xA9.txt", false},
        {"*.TXT", "notes.TXT", true},
        {"", "", true},
        {"", "x", false},
    };
    for (const NameCase& c : cases) {
        // A row puts the pattern first but the function takes the name first; both convert to
        // string_view, so swapped arguments would still compile.
        EXPECT_EQ(matchesNamePattern(c.name, c.pattern), c.matches)
            << "pattern " << c.pattern << " name " << c.name;
    }
}

}  // namespace
}  // namespace mirvo
