#pragma once
// A directory read whole: the part of the listing layer that the read-ahead
// shares. For platform code only.

#include <dirent.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/listing.h"

namespace mirvo {

// A directory as its parent's listing saw it.
struct ListedDirectory {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Opens a directory for listing, never through a link at its last step, and
// reads every entry of it. A directory the caller has just listed
// (`expected`) opens with opendir and is checked to be that one (two system
// calls fewer than fdopendir takes); any other, or one that fails that check,
// is opened without following a link, a path too long for one call step by
// step. Returns the open directory, for opening its files relative to it, or
// null when it cannot be opened.
DIR* listDirectory(const std::string& directory, const ListedDirectory* expected,
                   DirectoryReading& reading);

// {directory, name pattern}: a pattern split at its last '/'; a pattern that
// starts with its only '/' lists the root.
std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern);

// How many files the files passes (mask 0) have found since the program
// started: the number of the one found last, counting from 1.
std::uint64_t filesFound();

// How many times find first has read a directory (a directories pass that
// shares its files pass's reading does not count): the number of the
// reading made last, counting from 1.
std::uint64_t directoryReadingsMade();

}  // namespace mirvo
