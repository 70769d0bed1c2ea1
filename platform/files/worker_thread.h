#pragma once
// Threads that work for the walk: they take no signal (every signal reaches
// the walk's thread, which owns the screen), and start with a small stack.

#include <functional>
#include <memory>

namespace mirvo {

// How many processors the program may run on (1 when the system will not say).
int processorsAllowed();

// The processor time the calling thread has used, in seconds.
double threadProcessorSeconds();

// Threads share at most `arenas` of the C library's memory arenas from now
// on, for the whole process (each arena keeps the pages it touched); nothing
// where the library has no such setting.
void shareMemoryArenas(int arenas);

class WorkerThread {
  public:
    WorkerThread();
    // Joins a thread still running.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `body` on a new thread; false when the system would not start one
    // (a thread or memory limit).
    bool start(std::function<void()> body);
    // Waits for the thread's end.
    void join();

  private:
    struct Running;
    std::unique_ptr<Running> running_;
};

}  // namespace mirvo
