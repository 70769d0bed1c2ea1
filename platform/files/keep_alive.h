#pragma once
// Keeping the program responsive while the file code works.
//
// A long file is read block by block, and the walk may wait for a worker's
// file; in between, the screen must keep updating and an interruption (a
// signal) must act. The file code knows nothing of the terminal: the run flow
// installs these hooks once at start-up, before anything is read. Unset, a
// hook does nothing, so a program or test that uses the file code alone has
// no screen to keep.
//
// Installed and called on the walk's thread only: the walk's workers never
// call them.

namespace mirvo {

struct KeepAliveHooks {
    // Repaints the screen when a repaint is due; cheap when none is.
    void (*repaintIfDue)() = nullptr;
    // True when an interruption waits to act.
    bool (*interruptPending)() = nullptr;
    // Acts on the waiting interruptions; it may end the process.
    void (*actOnInterrupts)() = nullptr;
};

// Replaces the hooks; a hook left null does nothing.
void setKeepAliveHooks(const KeepAliveHooks& hooks);

// What a walk under way does meanwhile, so that what it found reaches its
// report within about a second whatever it is busy with. Set by the walk
// for its length, on its thread; unset, nothing.
struct WalkChores {
    // Writes the report's whole records when they are due.
    void (*flush)(void* walk) = nullptr;
    // Between blocks of a long listing: also takes back the files scanned
    // meanwhile, in their turn.
    void (*catchUp)(void* walk) = nullptr;
    void* walk = nullptr;
};
void setWalkChores(const WalkChores& chores);

// Between blocks of work: repaints when due, then acts on an interruption
// that waits, then the walk flushes its report when due.
void keepAlive();

// Between blocks of a long directory listing, while the walk waits for a
// listing made ahead, and between blocks of a file it reads for a worker:
// keepAlive(), and the walk takes back what its workers scanned meanwhile.
void keepListingAlive();

// Repaints when due and acts on no interruption: for work in the middle of a
// report record.
void keepScreenAlive();

// Whether an interruption waits (false without the hook).
bool interruptPending();

// Acts on the waiting interruptions: after a system call that one broke off.
void actOnInterrupts();

}  // namespace mirvo
