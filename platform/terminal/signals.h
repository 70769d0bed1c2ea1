#pragma once
// Interruption: SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU end the process as
// the signal asks, after the report keeps its whole records and the terminal is
// restored; SIGTSTP restores the terminal before stopping and SIGCONT sets the
// modes again and repaints (a SIGTSTP that a SIGCONT followed before the
// program stopped is dropped); SIGPIPE and SIGXFSZ are ignored (a file-size
// limit fails a write instead). Handlers only note what came (and wake a waiting
// poll); the work is done by checkSignals() at safe points
// (between records, between blocks of a file, while a key is awaited, at the
// end). A second terminating signal while the first still waits for a safe
// point means the program is stuck: the handler then restores the terminal
// with async-signal-safe calls only and dies at once, without the hook.
// Signals that were ignored when the program started stay ignored. A fault
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) restores the terminal the same
// way, at once, and then ends the process as the fault would have.

namespace mirvo {

void installSignalHandlers();

// Called at safe points. Acts on a pending signal: ends the process for the
// terminating ones, stops and resumes for SIGTSTP, repaints after a resize.
void checkSignals();

// True when a signal is pending that checkSignals() would act on.
bool signalPending();

// A descriptor that becomes readable whenever a handled signal arrives, for a
// wait in poll() that must not miss one (checkSignals() empties it); -1 before
// installSignalHandlers().
int signalWakeDescriptor();

// What must happen before the process dies of a signal or for want of memory
// (flushing the report's whole records); it must not allocate. Only one hook;
// the last one set wins.
void setBeforeSignalDeath(void (*hook)());

// Running out of memory ends the process too: the hook above, the terminal
// given back with the cursor below the screen, the bell and "OUT OF MEMORY"
// on a line of its own, exit status 1. From installOutOfMemoryHandler() on,
// an allocation that fails on the calling (main) thread ends the process
// there and then, after a reserve of memory is released; on another thread
// it throws std::bad_alloc for that thread to stop on, and the main thread
// ends the process at its next safe point.
void installOutOfMemoryHandler();
[[noreturn]] void endOutOfMemory();

}  // namespace mirvo
