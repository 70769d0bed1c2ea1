#pragma once
// A directory read whole, and the walk's root: the part of the listing layer
// that the descriptor lister and the working directory share. For platform
// code only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/directory_chain.h"
#include "platform/files/listing.h"
#include "platform/files/unique_fd.h"

namespace mirvo {

// Reads every entry of the open directory `directory` from its start; the
// descriptor stays the caller's. False when it cannot be read.
bool readDirectory(int directory, const DirectoryIdentity& identity, Opener opener,
                   DirectoryReading& reading);

// {directory, name pattern}: a pattern split at its last '/'; a pattern that
// starts with its only '/' lists the root.
std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern);

// The next walk from `path` starts from `root` instead of opening the path.
void useWalkRoot(std::string_view path, UniqueFd root, DirectoryIdentity identity);

// A descriptor of the root of a walk from `dir`, of its own: the walk's own
// root opened again when a walk from `dir` is under way or prepared, else
// `dir` opened by its path. Invalid when it cannot be opened.
UniqueFd openWalkRootCopy(std::string_view dir, DirectoryIdentity& identity);

// The walk's workers take no more files, and the walk closes the
// descriptors of the levels above the one it is in.
void giveBackWalkDescriptors();

}  // namespace mirvo
