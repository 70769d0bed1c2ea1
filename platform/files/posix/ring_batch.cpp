#include "platform/files/posix/ring_batch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/files/file_system.h"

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

constexpr int scanFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// An open entry's number carries this bit; a close entry's is its descriptor.
constexpr std::uint64_t openTag = std::uint64_t{1} << 63;

// Opens and closes with one io_uring_enter: an entry for each in the ring's
// submission queue, and their completions taken off its completion queue.
class RingBatch final : public FileBatch {
  public:
    RingBatch(FileSystem& plain, std::function<void(const UniqueFd&)> opened)
        : plain_(plain), opened_(std::move(opened)) {}

    ~RingBatch() override {
        closeWaiting();
        unmap();
    }

    // False when the kernel gives no ring.
    bool open(std::size_t together) {
        io_uring_params params{};
        const long ring =
            ::syscall(__NR_io_uring_setup, static_cast<unsigned>(2 * together), &params);
        if (ring < 0) return false;
        ring_.reset(static_cast<int>(ring));
        // Opening and closing through a ring came with the kernel that could
        // read from where a descriptor stands (5.6).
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
        together_ = std::min<std::size_t>(together, params.sq_entries / 2);
        waiting_.reserve(together_);
        return true;
    }

    void openForScanning(Opening* openings, std::size_t count) override {
        while (count > 0) {
            const std::size_t now = std::min(count, together_);
            if (broken_)
                plain_.openForScanning(openings, now);
            else
                submit(openings, now);
            openings += now;
            count -= now;
        }
    }

    void close(UniqueFd fd) override {
        if (!fd.valid() || broken_) return;  // a broken ring's close as it goes
        waiting_.push_back(fd.release());
        if (waiting_.size() >= together_) closeWaiting();
    }

    void closeWaiting() override {
        if (!waiting_.empty()) submit(nullptr, 0);
    }

    std::size_t mostHeld() const override { return together_ + 1; }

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

    io_uring_sqe& entry(unsigned at) {
        io_uring_sqe& entry = entries_[at & sqMask_];
        std::memset(&entry, 0, sizeof entry);
        sqArray_[at & sqMask_] = at & sqMask_;
        return entry;
    }

    // A close entry for each descriptor waiting and an open entry for each
    // of `openings` (at most together_ of each), run in one call and waited
    // for.
    void submit(Opening* openings, std::size_t count) {
        const unsigned tail = load(sqTail_);
        unsigned queued = 0;
        for (const int fd : waiting_) {
            io_uring_sqe& close = entry(tail + queued++);
            close.opcode = IORING_OP_CLOSE;
            close.fd = fd;
            close.user_data = static_cast<unsigned>(fd);
        }
        const unsigned closes = queued;
        for (std::size_t i = 0; i < count; ++i) {
            // Until its completion tells otherwise.
            openings[i].fd.reset();
            openings[i].error = EIO;
            io_uring_sqe& open = entry(tail + queued++);
            open.opcode = IORING_OP_OPENAT;
            open.fd = openings[i].directory;
            open.addr = reinterpret_cast<std::uintptr_t>(openings[i].name);
            open.open_flags = scanFlags;
            open.user_data = openTag | i;
        }
        store(sqTail_, tail + queued);
        unsigned submitted = 0;
        while (submitted < queued) {
            const long n = ::syscall(__NR_io_uring_enter, ring_.get(), queued - submitted,
                                     queued - submitted, IORING_ENTER_GETEVENTS, nullptr, 0);
            if (n > 0)
                submitted += static_cast<unsigned>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        // A ring that failed leaves the rest to the plain calls; it is never
        // entered again, so the entries it holds are never run.
        if (submitted < queued) {
            broken_ = true;
            for (unsigned i = submitted; i < closes; ++i)
                ::close(waiting_[i]);
            for (unsigned i = std::max(submitted, closes); i < queued; ++i)
                plain_.openForScanning(&openings[i - closes], 1);
        }
        waiting_.clear();
        takeCompletions(submitted, openings);
    }

    // The completions of the `submitted` entries, which came with the call
    // that submitted them. What the kernel did not know how to make, or
    // could not make at once, is made here with the plain calls; a ring that
    // did not know how is used no more.
    void takeCompletions(unsigned submitted, Opening* openings) {
        unsigned head = load(cqHead_);
        while (load(cqTail_) - head < submitted) {
            const long n =
                ::syscall(__NR_io_uring_enter, ring_.get(), 0, submitted - (load(cqTail_) - head),
                          IORING_ENTER_GETEVENTS, nullptr, 0);
            // A ring that cannot be waited on is used no more; what it had
            // still to open counts as failed.
            if (n < 0 && errno != EINTR) {
                broken_ = true;
                break;
            }
        }
        for (const unsigned tail = load(cqTail_); head != tail; ++head) {
            const io_uring_cqe& done = completions_[head & cqMask_];
            const bool unknown = done.res == -EINVAL || done.res == -EOPNOTSUPP;
            if (unknown) broken_ = true;
            if ((done.user_data & openTag) == 0) {
                if (unknown) ::close(static_cast<int>(done.user_data));
                continue;
            }
            Opening& opening = openings[done.user_data & ~openTag];
            if (done.res >= 0) {
                opening.fd.reset(done.res);
                opening.error = 0;
                if (opened_) opened_(opening.fd);
            } else if (unknown || done.res == -EINTR || done.res == -EAGAIN) {
                plain_.openForScanning(&opening, 1);
            } else {
                opening.error = -done.res;
            }
        }
        store(cqHead_, head);
    }

    SingleFiles plain_;  // what the ring cannot do, each file alone
    const std::function<void(const UniqueFd&)> opened_;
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
    std::size_t together_ = 1;
    std::vector<int> waiting_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<FileBatch> makeRingBatch(FileSystem& plain, std::size_t together,
                                         std::function<void(const UniqueFd&)> opened) {
    // ThreadSanitizer follows each descriptor through the calls it sees, and
    // sees no open or close the kernel makes from a ring: a number opened
    // again after one would look to it like the same descriptor used by two
    // threads at once.
    if (together >= 2 && !threadSanitizer) {
        auto batch = std::make_unique<RingBatch>(plain, std::move(opened));
        if (batch->open(together)) return batch;
    }
    return std::make_unique<SingleFiles>(plain);
}

#else

std::unique_ptr<FileBatch> makeRingBatch(FileSystem& plain, std::size_t,
                                         std::function<void(const UniqueFd&)>) {
    return std::make_unique<SingleFiles>(plain);
}

#endif

}  // namespace mirvo
