#include "platform/files/posix/ring_closer.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#ifdef __linux__
#include <linux/io_uring.h>
#include <sys/syscall.h>
#endif

namespace mirvo {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool threadSanitizer = true;
#elif defined(__has_feature)
constexpr bool threadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool threadSanitizer = false;
#endif

}  // namespace

#if defined(__linux__) && defined(__NR_io_uring_setup) && defined(__NR_io_uring_enter)

namespace {

// Closes those waiting with one io_uring_enter: a close entry for each in the
// ring's submission queue, their completions taken off its completion queue.
class RingCloser final : public FileCloser {
  public:
    ~RingCloser() override {
        closeWaiting();
        unmap();
    }

    // False when the kernel gives no ring.
    bool open(std::size_t waiting) {
        io_uring_params params{};
        const long ring = ::syscall(__NR_io_uring_setup, static_cast<unsigned>(waiting), &params);
        if (ring < 0) return false;
        ring_.reset(static_cast<int>(ring));
        // Closing through a ring came with the kernel that could read from
        // where a descriptor stands (5.6).
        if ((params.features & IORING_FEAT_RW_CUR_POS) == 0) return false;
        sqBytes_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        cqBytes_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        entriesBytes_ = params.sq_entries * sizeof(io_uring_sqe);
        sq_ = map(sqBytes_, IORING_OFF_SQ_RING);
        cq_ = map(cqBytes_, IORING_OFF_CQ_RING);
        entries_ = static_cast<io_uring_sqe*>(map(entriesBytes_, IORING_OFF_SQES));
        if (sq_ == nullptr || cq_ == nullptr || entries_ == nullptr) {
            unmap();
            ring_.reset();
            return false;
        }
        sqTail_ = field(sq_, params.sq_off.tail);
        sqMask_ = *field(sq_, params.sq_off.ring_mask);
        sqArray_ = field(sq_, params.sq_off.array);
        cqHead_ = field(cq_, params.cq_off.head);
        cqTail_ = field(cq_, params.cq_off.tail);
        cqMask_ = *field(cq_, params.cq_off.ring_mask);
        completions_ =
            reinterpret_cast<io_uring_cqe*>(static_cast<char*>(cq_) + params.cq_off.cqes);
        most_ = std::min<std::size_t>(waiting, params.sq_entries);
        waiting_.reserve(most_);
        return true;
    }

    void close(UniqueFd fd) override {
        if (!fd.valid()) return;
        if (broken_) return;  // closed here, as it goes
        waiting_.push_back(fd.release());
        if (waiting_.size() >= most_) closeWaiting();
    }

    void closeWaiting() override {
        if (waiting_.empty()) return;
        // Each waiting descriptor becomes a close entry; the kernel runs them
        // all in one call and tells each result, which says nothing more to
        // a file only read.
        const unsigned tail = load(sqTail_);
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            const unsigned at = (tail + static_cast<unsigned>(i)) & sqMask_;
            io_uring_sqe& entry = entries_[at];
            std::memset(&entry, 0, sizeof entry);
            entry.opcode = IORING_OP_CLOSE;
            entry.fd = waiting_[i];
            entry.user_data = static_cast<unsigned>(waiting_[i]);
            sqArray_[at] = at;
        }
        const auto count = static_cast<unsigned>(waiting_.size());
        store(sqTail_, tail + count);
        unsigned submitted = 0;
        while (submitted < count) {
            const long n = ::syscall(__NR_io_uring_enter, ring_.get(), count - submitted,
                                     count - submitted, IORING_ENTER_GETEVENTS, nullptr, 0);
            if (n > 0)
                submitted += static_cast<unsigned>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        // A ring that failed leaves the rest to the plain call; it is never
        // entered again, so the entries it holds are never run.
        if (submitted < count) {
            for (unsigned i = submitted; i < count; ++i)
                ::close(waiting_[i]);
            broken_ = true;
        }
        waitForCompletions(submitted);
        waiting_.clear();
    }

    std::size_t mostHeld() const override { return most_ + 1; }

  private:
    static unsigned* field(void* base, unsigned offset) {
        return reinterpret_cast<unsigned*>(static_cast<char*>(base) + offset);
    }
    static unsigned load(const unsigned* at) {
        return std::atomic_ref<const unsigned>(*at).load(std::memory_order_acquire);
    }
    static void store(unsigned* at, unsigned value) {
        std::atomic_ref<unsigned>(*at).store(value, std::memory_order_release);
    }

    void* map(std::size_t bytes, off_t offset) {
        void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, ring_.get(), offset);
        return at == MAP_FAILED ? nullptr : at;
    }
    void unmap() {
        if (sq_ != nullptr) ::munmap(sq_, sqBytes_);
        if (cq_ != nullptr) ::munmap(cq_, cqBytes_);
        if (entries_ != nullptr) ::munmap(entries_, entriesBytes_);
        sq_ = cq_ = nullptr;
        entries_ = nullptr;
    }

    // The completions of what was submitted, taken off the completion queue
    // so that it never fills up. They come with the call that submitted
    // them, which waited for them. A close the kernel did not know how to
    // make is made here, and the ring is used no more.
    void waitForCompletions(unsigned submitted) {
        unsigned head = load(cqHead_);
        while (load(cqTail_) - head < submitted && !broken_) {
            const long n =
                ::syscall(__NR_io_uring_enter, ring_.get(), 0, submitted - (load(cqTail_) - head),
                          IORING_ENTER_GETEVENTS, nullptr, 0);
            if (n < 0 && errno != EINTR) broken_ = true;
        }
        for (const unsigned tail = load(cqTail_); head != tail; ++head) {
            const io_uring_cqe& done = completions_[head & cqMask_];
            if (done.res == -EINVAL || done.res == -EOPNOTSUPP) {
                ::close(static_cast<int>(done.user_data));
                broken_ = true;
            }
        }
        store(cqHead_, head);
    }

    UniqueFd ring_;
    void* sq_ = nullptr;
    void* cq_ = nullptr;
    io_uring_sqe* entries_ = nullptr;
    std::size_t sqBytes_ = 0;
    std::size_t cqBytes_ = 0;
    std::size_t entriesBytes_ = 0;
    unsigned* sqTail_ = nullptr;
    unsigned sqMask_ = 0;
    unsigned* sqArray_ = nullptr;
    unsigned* cqHead_ = nullptr;
    unsigned* cqTail_ = nullptr;
    unsigned cqMask_ = 0;
    const io_uring_cqe* completions_ = nullptr;
    std::size_t most_ = 1;
    std::vector<int> waiting_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<FileCloser> makeRingCloser(std::size_t waiting) {
    // ThreadSanitizer follows each descriptor through the calls it sees, and
    // sees no close the kernel makes from a ring: a number opened again
    // after one would look to it like the same descriptor used by two
    // threads at once.
    if (waiting >= 2 && !threadSanitizer) {
        auto closer = std::make_unique<RingCloser>();
        if (closer->open(waiting)) return closer;
    }
    return std::make_unique<ImmediateCloser>();
}

#else

std::unique_ptr<FileCloser> makeRingCloser(std::size_t) {
    return std::make_unique<ImmediateCloser>();
}

#endif

}  // namespace mirvo
