#pragma once
// One budget of descriptors for the whole program, from the soft limit on
// open files (or from those free at start, where fewer are): the walk keeps at most a share of it
// open for the directories above the one it is in, and its workers at most a share of their own for
// the files they scan and the directories those lie in or that they list
// ahead; the files that the walk's threads have read wait, in a third share,
// to be closed together; the rest stays free for the report, the terminal,
// the directory being listed and the file being scanned.

#include <cstddef>

namespace mirvo {

// The walk's: min(64, (limit - 16) / 4), 0 under 20 descriptors.
std::size_t heldDirectoryShare();
std::size_t heldDirectoryShare(unsigned long long softLimit);

// The workers': (limit - 16) / 4 up to 272 descriptors, 0 under
// 20; above, min(640, (limit - 16) / 2 - 64). Under 272 it is the walk's;
// above, many workers list far enough ahead of the walk and still close the
// directories it lets go of.
std::size_t workerDescriptorShare();
std::size_t workerDescriptorShare(unsigned long long softLimit);

// The files the walk's threads open together ahead of reading them and
// those read that wait to be closed together, with the descriptors of the
// batches that do so: min(320, (limit - 16) / 4), 0 under 20 descriptors.
std::size_t fileBatchShare();
std::size_t fileBatchShare(unsigned long long softLimit);

// The most descriptors the program holds at once: the shares above, and
// what the rest of it and its threads' own files take, within the limit:
// min(limit, 1104).
std::size_t mostDescriptorsHeld();
std::size_t mostDescriptorsHeld(unsigned long long softLimit);

// The descriptors free when the program started, counted before it opened
// any of its own (0: not counted). Where others were open then (inherited
// from a shell, a terminal multiplexer, a job runner), the shares above are
// those of a limit of the standard three and these: as if the limit were
// that low, however high it is. Called once, at start, before any thread.
void budgetFromFreeDescriptors(std::size_t freeAtStart);
// How many free descriptors to count for that: enough for every share.
inline constexpr std::size_t descriptorsWorthCounting = 2048;

// Whether an open failed for want of descriptors.
bool outOfDescriptors(int error);

// The process has run out of descriptors: whatever holds descriptors it can
// spare gives them back (the walk's workers take no more files, and the walk
// closes those of the levels above the one it is in), through the hook the
// walk installs; nothing without one. Called on the walk's thread only,
// before it tries an open once more.
void giveBackDescriptors();

// Installs what giveBackDescriptors runs: `giveBack(context)` (null:
// nothing). Called on the walk's thread only.
void setDescriptorGiveBack(void (*giveBack)(void* context), void* context);

}  // namespace mirvo
