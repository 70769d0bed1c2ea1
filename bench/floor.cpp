// The benchmark's floor: the least any search of the tree has to do. It walks
// the directories mirvo walks (no hidden entries, no directory whose name has
// an extension, no links) and reads every file that mirvo would scan through
// a 64 KiB buffer, and does nothing else with the bytes.
//
// With more than one thread, the main thread lists and hands each file, with
// its open directory, to a queue that every thread reads from (the main one
// too, once it has listed everything): the least a search of the tree on that
// many processors has to do.
//
// Usage: floor EXT [THREADS]   (EXT: the extension to read, such as c, or *
//                               for all; THREADS: 1 unless given)
// Prints "files N bytes M" on standard error.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

std::atomic<std::uint64_t> files{0};
std::atomic<std::uint64_t> bytes{0};

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The extension is what follows the last '.', as mirvo splits names.
std::string_view extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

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

// A directory kept open while files of it wait to be read.
struct OpenDirectory {
    explicit OpenDirectory(int descriptor) : fd(descriptor) {}
    ~OpenDirectory() { ::close(fd); }
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    int fd;
};

struct Job {
    std::shared_ptr<OpenDirectory> directory;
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
        readFile(job.directory->fd, job.name.c_str());
        job.directory.reset();
    }
}

// Walks from the open directory `dirFd`, which it takes over; each file is
// read at once, or handed to `queue` when there is one.
void walk(int dirFd, std::string_view extension, Queue* queue) {
    const int listed = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) ::close(listed);
        ::close(dirFd);
        return;
    }
    const auto directory = std::make_shared<OpenDirectory>(dirFd);
    std::vector<std::string> subdirectories;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.front() == '.') continue;  // hidden, or . and ..
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG && (extension == "*" || sameLetters(extensionOf(name), extension))) {
            if (queue != nullptr) {
                queue->push({directory, std::string(name)});
                // A lister far ahead would hold too many directories open:
                // it reads too while the queue is long.
                Job job;
                while (queue->size() > maxWaiting && queue->tryPop(job)) {
                    readFile(job.directory->fd, job.name.c_str());
                    job.directory.reset();
                }
            } else {
                readFile(dirFd, entry->d_name);
            }
        } else if (type == DT_DIR && extensionOf(name).empty()) {
            subdirectories.emplace_back(name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : subdirectories) {
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) walk(fd, extension, queue);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc == 3 ? std::atoi(argv[2]) : 1;
    if ((argc != 2 && argc != 3) || threads < 1) {
        std::fprintf(stderr, "usage: floor EXT [THREADS]\n");
        return 2;
    }
    const int top = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return 1;
    if (threads == 1) {
        walk(top, argv[1], nullptr);
    } else {
        Queue queue;
        std::vector<std::thread> readers;
        for (int i = 1; i < threads; ++i)
            readers.emplace_back([&queue] { drain(queue); });
        walk(top, argv[1], &queue);
        queue.close();
        drain(queue);
        for (std::thread& reader : readers)
            reader.join();
    }
    std::fprintf(stderr, "files %llu bytes %llu\n", static_cast<unsigned long long>(files.load()),
                 static_cast<unsigned long long>(bytes.load()));
    return 0;
}
