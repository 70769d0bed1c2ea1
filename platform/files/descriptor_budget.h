#pragma once
// One budget of descriptors for the whole program, from the soft limit on
// open files: the walk and the reader each keep at most a share of it open
// for the directories above the one they are in; the rest stays free for the
// report, the terminal, the directories being listed and the file being
// scanned. For platform code only.

#include <cstddef>

namespace mirvo {

// min(64, (limit - 16) / 4), 0 under 20 descriptors.
std::size_t heldDirectoryShare();
std::size_t heldDirectoryShare(unsigned long long softLimit);

// Whether an open failed for want of descriptors.
bool outOfDescriptors(int error);

// The process has run out of descriptors: the reader stops and gives all of
// its own back, and the walk closes those of the levels above the one it is
// in. Called on the walk's thread only, before it tries an open once more.
void giveBackDescriptors();

}  // namespace mirvo
