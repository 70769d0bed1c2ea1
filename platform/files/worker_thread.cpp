/*
 * Runs a body on a thread that start() creates and join() waits for, with Running keeping the body
 * alive in between, beside helpers that query processors and limit memory arenas.
 */
#include "platform/files/worker_thread.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <atomic>

namespace mirvo {

namespace {
void* runBody(void* argument) {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
}
}  // namespace

// Held on the heap so that the body's address, which the new thread is given, stays the same when
// ownership moves into running_.
struct WorkerThread::Running {
    pthread_t thread{};
    std::function<void()> body;
};

double threadProcessorSeconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    // 2 s and 500000000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int processorsAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

void shareMemoryArenas(int arenas) {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    ::mallopt(M_ARENA_MAX, arenas);
#else
    (void)arenas;
#endif
}

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
    join();
}

bool WorkerThread::start(std::function<void()> body) {
    // Blocks until an earlier body has returned.
    join();
    auto running = std::make_unique<Running>();
    running->body = std::move(body);
    // The thread takes no signal: it starts with all of them blocked.
    sigset_t all;
    // A new thread inherits its creator's mask, so the caller's is kept here and put back whether
    // or not the creation succeeds.
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, 256 * 1024);
    const int created = ::pthread_create(&running->thread, &attributes, runBody, &running->body);
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) return false;
    running_ = std::move(running);
    return true;
}

void WorkerThread::join() {
    if (running_ == nullptr) return;
    ::pthread_join(running_->thread, nullptr);
    // Freed only after the join: the thread runs the body from this memory.
    running_.reset();
}

}  // namespace mirvo
