#pragma once
// A mutex for critical sections of a few hundred instructions that many
// threads enter often: a thread that finds it held tries again a while
// before it sleeps in the system. Held that briefly, it is almost always
// free again by then, so neither the waiter sleeps nor the holder has to
// wake it: two system calls saved, dear on a virtual machine.

#include <mutex>

namespace mirvo {

// Tells the processor a thread spins, waiting for another's write.
inline void relaxWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

class BriefMutex {
  public:
    void lock() {
        for (int tries = 0; tries < spins; ++tries) {
            if (mutex_.try_lock()) return;
            relaxWhileSpinning();
        }
        mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

  private:
    static constexpr int spins = 200;

    std::mutex mutex_;
};

}  // namespace mirvo
