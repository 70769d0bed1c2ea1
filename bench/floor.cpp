// The benchmark's floor: the least any search of the tree has to do. It walks
// the tree in mirvo's own walk order (the program's WalkOrder over plain
// directory descriptors: no hidden entries, no directory whose name has an
// extension, no links, one file system) and reads every file that mirvo
// would scan through a 64 KiB buffer, and does nothing else with the bytes.
//
// With more than one thread, the main thread lists and hands each file, with
// its open directory, to a queue that every thread reads from (the main one
// too, once it has listed everything): the least a search of the tree on that
// many processors has to do.
//
// Usage: floor PATTERN [THREADS]   (PATTERN: as mirvo's fileSpec, such as
//                                   '*.c'; THREADS: 1 unless given)
// Prints "files N bytes M" on standard error.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files/file_system.h"
#include "search/descriptor_lister.h"
#include "search/walk_order.h"

namespace {

std::atomic<std::uint64_t> files{0};
std::atomic<std::uint64_t> bytes{0};

void readFile(int dirFd, const char* name) {
    static thread_local char buffer[64 * 1024];
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    std::uint64_t read = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        read += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    files.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(read, std::memory_order_relaxed);
}

struct Job {
    std::shared_ptr<const mirvo::UniqueFd> directory;  // kept open while files of it wait
    std::string name;
};

// The files listed and not yet read; with one thread, none wait.
class Queue {
  public:
    void push(Job job) {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    std::size_t size() {
        const std::lock_guard lock(mutex_);
        return jobs_.size();
    }
    // The next job if there is one, without waiting.
    bool tryPop(Job& job) {
        const std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        return true;
    }
    // False once the queue is closed and empty.
    bool pop(Job& job) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

constexpr std::size_t maxWaiting = 256;

void drain(Queue& queue) {
    Job job;
    while (queue.pop(job)) {
        readFile(job.directory->get(), job.name.c_str());
        job.directory.reset();
    }
}

// Walks from the working directory over the files `fileSpec` names; each
// file is read at once, or handed to `queue` when there is one.
void walk(std::string_view fileSpec, Queue* queue) {
    mirvo::DescriptorLister lister(mirvo::posixFileSystem(), mirvo::Opener::other, 64);
    if (!lister.start(".")) return;
    mirvo::WalkOrder order(lister, ".", fileSpec);
    std::shared_ptr<const mirvo::UniqueFd> directory;
    for (mirvo::WalkStep step; order.next(step);) {
        if (step.kind == mirvo::WalkStep::Kind::listed && step.filesPass) {
            directory = std::make_shared<const mirvo::UniqueFd>(lister.takeFilesDirectory());
        } else if (step.kind == mirvo::WalkStep::Kind::fileFound && directory->valid()) {
            if (queue == nullptr) {
                readFile(directory->get(), std::string(step.name).c_str());
                continue;
            }
            queue->push({directory, std::string(step.name)});
            // A lister far ahead would hold too many directories open: it
            // reads too while the queue is long.
            Job job;
            while (queue->size() > maxWaiting && queue->tryPop(job)) {
                readFile(job.directory->get(), job.name.c_str());
                job.directory.reset();
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc == 3 ? std::atoi(argv[2]) : 1;
    if ((argc != 2 && argc != 3) || threads < 1) {
        std::fprintf(stderr, "usage: floor PATTERN [THREADS]\n");
        return 2;
    }
    if (threads == 1) {
        walk(argv[1], nullptr);
    } else {
        Queue queue;
        std::vector<std::thread> readers;
        for (int i = 1; i < threads; ++i)
            readers.emplace_back([&queue] { drain(queue); });
        walk(argv[1], &queue);
        queue.close();
        drain(queue);
        for (std::thread& reader : readers)
            reader.join();
    }
    std::fprintf(stderr, "files %llu bytes %llu\n", static_cast<unsigned long long>(files.load()),
                 static_cast<unsigned long long>(bytes.load()));
    return 0;
}
