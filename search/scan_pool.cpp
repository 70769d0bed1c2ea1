#include "search/scan_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <utility>

#include "platform/files/descriptor_budget.h"
#include "platform/files/file_system.h"
#include "platform/files/input_file.h"
#include "platform/files/keep_alive.h"
#include "search/brief_mutex.h"
#include "search/line_scanner.h"

namespace mirvo {
namespace {

// Files handed over and not yet taken back by the walk (a power of two: a
// file's slot is its number modulo the window). A file slow to scan at the
// head of the window holds up the walk once the files behind it fill the
// window, the sooner the more workers scan them; so many workers have a
// larger one. Each slot keeps what the files before found room for.
constexpr std::size_t windowFiles = 256;
constexpr std::size_t largeWindowFiles = 512;
// A worker keeps at most this much of one file's matching lines, and all
// workers together at most the total; a file that finds more is left to the
// walk, which writes its records as it reads them.
constexpr std::size_t keptPerFile = 16 * 1024;
constexpr std::size_t keptInAll = 512 * 1024;
// The most workers a pool starts.
constexpr int mostWorkers = 32;
// Workers and readers together that keep reads in flight on a cold cache:
// two for each processor, at least 16 and at most 32. Cold, on 15
// processors, the kernel tree's `while *.c` took 0.47 to 0.49 s with 32
// against 0.51 to 0.53 s with 16, where the readers list nothing (below);
// the whole file system from /usr/include took as long.
constexpr int leastReadersInFlight = 16;
constexpr int mostReadersInFlight = 32;
// Directories listed ahead of the walk, at most, and for each thread that
// lists (the workers, and the readers once they start): cold, on 15
// processors, the whole file system from /usr/include took 0.37 s with 128
// and 16 against 0.41 s with 64 and 8, and 0.33 s with 256 where the readers
// list too, against 0.36 s where they do not; on four processors 0.45 s
// against 0.60 s, on two 0.62 to 0.69 s against 0.75 s with the readers'
// 32 before. Warm, the walk's ordered work stayed as it was; the readings'
// bytes are bounded as before.
constexpr std::size_t mostListedAhead = 256;
constexpr std::size_t listedAheadPerLister = 16;
// A reader lists too only where that leaves this many places ahead for each
// thread that lists: cold, on 15 processors with 119 places for 30 threads,
// the whole file system took 0.36 s with the workers alone listing against
// 0.36 to 0.39 s with the readers too, each directory the walk waited for
// queued behind the others' reads.
constexpr std::size_t placesPerLister = 8;
// Past this size of readings held, only the directory the walk needs next
// is listed ahead: by the workers, and by the readers (on fewer processors,
// where memory is spent on the readers' own blocks and stacks).
constexpr std::size_t mostListedAheadBytes = 1024 * 1024;
constexpr std::size_t readersListedAheadBytes = 256 * 1024;
// Beyond this many workers, the window is the large one and each worker
// reads in blocks of half the size: so many keep up with the walk whatever
// their reads, and each one's block is memory held for the whole walk.
constexpr int manyWorkers = 8;
// A reader's block: it mostly waits on storage, where a smaller read costs
// nothing more, and most files fit in one such block anyway.
constexpr std::size_t readerBlockSize = 16 * 1024;
// The files a thread has read that wait to be closed together, at most
// (measured on two processors: closing 16 together took 3.5 to 6 % off the
// whole search, where each close costs a system call of its own); and the
// files a worker takes and opens together, at most.
constexpr std::size_t mostClosedTogether = 16;
constexpr std::size_t mostOpenedTogether = 8;
// How long a worker with nothing to do stands by for more before it sleeps:
// the walk hands files over a few microseconds apart, and a few tens more
// at a directory's end.
constexpr auto standByTime = std::chrono::microseconds(50);

}  // namespace

// On cache lines of its own: a worker writes what it found in one file
// while the walk hands over the next. What the worker writes comes first:
// for a file that found nothing, whether it was scanned and what came of it
// are on the slot's first line, which the walk reads and does not write.
struct alignas(64) ScanPool::Job {
    // The number of the file last scanned in this slot, plus one: the file
    // handed over is scanned once it holds its own number plus one.
    std::atomic<std::uint64_t> done{0};
    FileScan scan;
    // Held open by the walk's hold of it (ScanPool::holds_) while the file
    // is in the window.
    const UniqueFd* directory = nullptr;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;
    std::string shown;

    bool scanned(std::uint64_t number, std::memory_order order = std::memory_order_acquire) const {
        return done.load(order) == number + 1;
    }
};

// What a worker scans with: its own line scanner and block.
struct ScanPool::Worker {
    explicit Worker(std::string_view lookFor, std::size_t size = inputBlockSize)
        : lines(lookFor), blockSize(size), block(new char[size + inputBlockSlack]) {}
    LineScanner lines;
    std::size_t blockSize;
    std::unique_ptr<char[]> block;
    bool walks = false;  // the walk's own, lending a hand on the walk's thread
    bool lists = false;  // lists the walk's directories ahead of it
    bool reads = false;  // a reader, started when reads wait on storage
    // Opens and closes its files: its own batch, or the walk's.
    std::unique_ptr<FileBatch> ownFiles;
    FileBatch* files = nullptr;
    // The files it takes at a time, opened together, and their openings:
    // one for each file of the run (a directory of -1: not opened ahead).
    std::size_t runFiles = 1;
    std::vector<FileBatch::Opening> openings;
    std::vector<FileBatch::Opening> run;

    // Opens and closes through `batch`, taking runs of `runs` files at most.
    void useFiles(FileBatch* batch, std::size_t runs) {
        files = batch;
        runFiles = runs;
        openings.resize(runs);
        run.resize(runs);
    }

    // The walk lending a hand keeps the screen and the report alive between
    // blocks, as when it reads a file of its own.
    FileReader reader() const {
        return {.block = block.get(),
                .walkThread = walks,
                .helpsWorkers = walks,
                .blockSize = blockSize,
                .closer = files};
    }
};

namespace {

// Keeps a file's matching lines while they fit its share and the pool's:
// the pool's counts every byte kept in its window until the walk takes it.
// A pool that closes (the walk unwinds) is not kept waiting for the rest of
// a long file.
class KeepingSink final : public ScanSink {
  public:
    KeepingSink(FileScan& scan, std::atomic<std::size_t>& keptInWindow,
                const std::atomic<bool>& closing)
        : scan_(scan), keptInWindow_(keptInWindow), closing_(closing) {}

    // Kept as the report's records, so that writing them in their turn is
    // a copy on the walk's thread.
    void onMatch(std::int64_t lineNumber, std::string_view text) override {
        if (full_) return;
        const std::size_t before = scan_.records.size();
        appendMatchRecord(scan_.records, lineNumber, text);
        const std::size_t added = scan_.records.size() - before;
        if (scan_.records.size() > keptPerFile ||
            keptInWindow_.load(std::memory_order_relaxed) + added > keptInAll) {
            scan_.records.resize(before);
            full_ = true;
            return;
        }
        keptInWindow_ += added;
        scan_.recordEnds.push_back(static_cast<std::uint32_t>(scan_.records.size()));
    }
    void onLongMatch(std::int64_t, const LongLine&) override { full_ = true; }
    bool takesLongLines() const override { return false; }

    bool readsOn() const override { return !full_ && !closing_.load(std::memory_order_relaxed); }

  private:
    FileScan& scan_;
    std::atomic<std::size_t>& keptInWindow_;
    const std::atomic<bool>& closing_;
    bool full_ = false;
};

}  // namespace

ScanPool::Counts ScanPool::counts() const {
    Counts counts = counts_;
    if (ahead_ != nullptr) counts.listedAhead = ahead_->taken();
    return counts;
}

ScanPool::ScanPool(FileSystem& fs, std::string_view lookFor, const ReportFile& report,
                   const ExactListing* exact, const WalkOptions& options,
                   std::string_view filesPattern)
    : fs_(fs),
      lookFor_(lookFor),
      onScanned_(options.onScanned),
      timeHelp_(options.timeOrderedWork) {
    if (report.isOpen()) report_ = report.identity();
    const int workers = options.workers;
    int wanted = workers >= 0 ? workers : std::min(processorsAllowed() - 1, mostWorkers);
    shareFileBatches(0);
    // Each worker holds the file it scans; the rest of the share holds
    // directories for the window. Too low a limit, and the walk needs every
    // descriptor there is.
    const std::size_t share = workerDescriptorShare();
    if (share < 2) return;
    wanted = std::max(0, std::min<int>(wanted, static_cast<int>(share) - 1));
    directoryLimit_ = share - static_cast<std::size_t>(wanted);
    // Readers wait on storage more than they use a processor: each holds a
    // file as a worker does, from at most half of what is left for the
    // window's directories, once they start. Without workers (one
    // processor) the walk's own reads tell when to start them, and the pool
    // takes files only from then on.
    const int inFlight =
        std::clamp(2 * processorsAllowed(), leastReadersInFlight, mostReadersInFlight);
    int readers = options.readers >= 0 ? options.readers : std::max(0, inFlight - wanted);
    readers = std::min(readers, mostWorkers - wanted);
    // Directories listed ahead hold a descriptor each, from the same share.
    // With one worker (two processors) the walk lists as fast itself, and
    // the worker is better spent scanning: measured, listing ahead there
    // only cost time. Where storage waits, listing waits on it too: the
    // readers list once they start, as many as the places allow.
    // The more that list, the further ahead: directories listed early far
    // down the order (a sibling of an ancestor) hold their places until the
    // walk comes to them, and the walk lists itself what no place was left
    // for.
    const bool workersList = exact != nullptr && wanted >= 2;
    const int listers = (workersList ? wanted : 0) + (exact != nullptr ? readers : 0);
    const std::size_t listedAhead =
        std::min({mostListedAhead, listedAheadPerLister * static_cast<std::size_t>(listers),
                  directoryLimit_ / 2});
    if (listers > 0 && listedAhead >= 2) {
        directoryLimit_ -= listedAhead;
        ahead_ = std::make_unique<ListingAhead>(
            fs_, listedAhead, workersList ? mostListedAheadBytes : readersListedAheadBytes, *exact,
            [this] { wakeLister(); }, workersList, filesPattern);
        // The workers that list come first; then as many readers as leave
        // each thread that lists its places.
        const std::size_t mayList = listedAhead / placesPerLister;
        const std::size_t workersListing = workersList ? static_cast<std::size_t>(wanted) : 0;
        readersListing_ = static_cast<int>(std::min<std::size_t>(
            static_cast<std::size_t>(readers), mayList - std::min(mayList, workersListing)));
    }
    // Directories the walk lets go of wait for a worker to close them, a few
    // at most, each holding its descriptor meanwhile.
    if (wanted > 0 && directoryLimit_ >= 4 * mostWaitingToClose) {
        directoryLimit_ -= mostWaitingToClose;
        closesLater_ = true;
    }
    readers = std::min(readers, static_cast<int>(directoryLimit_ / 2));
    if (wanted == 0 && readers == 0) return;
    // Before any thread starts, the descriptors' table is as long as it
    // will need to be.
    fs_.makeRoomForDescriptors(mostDescriptorsHeld());
    shareFileBatches(wanted);
    window_ = wanted > manyWorkers ? largeWindowFiles : windowFiles;
    jobs_ = std::vector<Job>(window_);
    heldCount_ = std::make_shared<std::size_t>(0);
    // A thread of the C library's own gets a memory arena of its own, whose
    // pages stay once touched: threads beyond the processors (readers, or
    // workers forced) share them, as they cannot all run at once anyway.
    // Cold, on two processors, sixteen arenas held some 0.7 MiB more.
    shareMemoryArenas(processorsAllowed());
    readersLeft_ = readers;
    hasReaders_ = readers > 0;
    // Where each worker has a processor, one of them standing by costs the
    // walk none.
    standsBy_ = wanted > 0 && wanted <= processorsAllowed();
    for (int i = 0; i < wanted; ++i)
        startWorker(wanted > manyWorkers ? inputBlockSize / 2 : inputBlockSize);
    // The system starts no thread: none is tried again for the readers.
    if (wanted > 0 && !active()) readersLeft_ = 0;
}

void ScanPool::startReadersIfDue() {
    if (readersLeft_ > 0 && !stopped_ && storageWaits_.load(std::memory_order_relaxed))
        startReaders();
}

void ScanPool::walkReadFirstBlock(void* pool, bool waited) {
    static_cast<ScanPool*>(pool)->firstBlockRead(waited);
}

void ScanPool::shareFileBatches(int workers) {
    // Each batch holds one descriptor of its own, those waiting to close and
    // a worker's run, from the share kept for them all. The readers, which
    // mostly wait on storage, open and close each file alone, each holding
    // the file it reads from the workers' share.
    const std::size_t each = fileBatchShare() / static_cast<std::size_t>(workers + 1);
    together_ = each >= 5 ? std::min(mostClosedTogether, (each - 1) / 2) : 0;
    runFiles_ = together_ >= 2 ? std::min(mostOpenedTogether, together_) : 1;
    runsFrom_ = runFiles_ * static_cast<std::size_t>(workers + 1);
}

FileBatch* ScanPool::walkFiles() {
    if (walkFiles_ == nullptr) walkFiles_ = fs_.fileBatch(together_);
    return walkFiles_.get();
}

bool ScanPool::startWorker(std::size_t blockSize) {
    auto worker = std::make_unique<Worker>(lookFor_, blockSize);
    const bool reads = blockSize == readerBlockSize;
    worker->ownFiles = fs_.fileBatch(reads ? 0 : together_);
    worker->useFiles(worker->ownFiles.get(), reads ? 1 : runFiles_);
    worker->lists = ahead_ != nullptr && (!reads || counts_.readers < readersListing_);
    worker->reads = reads;
    auto thread = std::make_unique<WorkerThread>();
    Worker* state = worker.get();
    if (!fs_.startThread(*thread, [this, state] { work(*state); })) return false;
    workerState_.push_back(std::move(worker));
    workers_.push_back(std::move(thread));
    counts_.workers = static_cast<int>(workers_.size());
    return true;
}

// On the walk's thread, the first time it hands over a file after a
// worker's read waited on storage.
void ScanPool::startReaders() {
    for (; readersLeft_ > 0; --readersLeft_) {
        if (!startWorker(readerBlockSize)) continue;
        ++counts_.readers;
        --directoryLimit_;
    }
    if (ahead_ != nullptr && counts_.readers > 0) ahead_->startListing();
}

ScanPool::~ScanPool() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    listerWork_.notify_all();
    otherWork_.notify_all();
    for (auto& thread : workers_)
        thread->join();
    // The files' holds of their directories go while the pool is whole, and
    // with them the directories, here.
    closesLater_ = false;
    holds_.clear();
    closeWaiting();
}

void ScanPool::stop() {
    stopped_ = true;
    closeWaiting();
    if (walkFiles_ != nullptr) walkFiles_->closeWaiting();
}

void ScanPool::closeLater(std::shared_ptr<const UniqueFd> last) {
    // Another owner closes it when it lets go; or it cannot wait.
    if (!closesLater_ || stopped_ || last.use_count() != 1) return;
    const std::lock_guard lock(closeMutex_);
    if (waitingToClose_ == mostWaitingToClose) return;
    toClose_[waitingToClose_++] = std::move(last);
    closesWaiting_.store(true, std::memory_order_relaxed);
}

void ScanPool::closeWaiting() {
    std::array<std::shared_ptr<const UniqueFd>, mostWaitingToClose> closing;
    {
        const std::lock_guard lock(closeMutex_);
        std::move(toClose_.begin(), toClose_.begin() + static_cast<std::ptrdiff_t>(waitingToClose_),
                  closing.begin());
        waitingToClose_ = 0;
        closesWaiting_.store(false, std::memory_order_relaxed);
    }
    // Closed here, as they go, outside the lock.
}

void ScanPool::releaseLater(std::shared_ptr<const DirectoryReading> done) {
    // A reading still held elsewhere only loses an owner here; a large one
    // is worth its free here; and until directories are listed ahead (the
    // readers may not have started), all are the walk's own.
    if (done == nullptr || !listsAhead() || stopped_ || done.use_count() != 1) return;
    const std::size_t bytes =
        done->names.size() + done->entries.size() * sizeof(DirectoryReading::Entry);
    if (bytes > mostReleasedBytes) return;
    releasing_.push_back(std::move(done));
    releasingBytes_ += bytes;
    if (releasing_.size() < releaseBatch && releasingBytes_ < releaseBatchBytes) return;
    bool handed = false;
    {
        const std::lock_guard lock(releaseMutex_);
        if (released_.empty()) {
            released_.swap(releasing_);
            releasesWaiting_.store(true, std::memory_order_relaxed);
            handed = true;
        }
    }
    // Where the workers are behind, this batch is freed here.
    releasing_.clear();
    releasing_.reserve(releaseBatch);
    releasingBytes_ = 0;
    if (handed) wakeOne();
}

void ScanPool::releaseWaiting() {
    std::vector<std::shared_ptr<const DirectoryReading>> freeing;
    {
        const std::lock_guard lock(releaseMutex_);
        freeing.swap(released_);
        releasesWaiting_.store(false, std::memory_order_relaxed);
    }
    // Freed here, as they go, outside the lock.
}

ScanPool::Job& ScanPool::slot(std::uint64_t number) {
    return jobs_[number % window_];
}

WindowDirectory ScanPool::holdDirectory(const std::shared_ptr<const UniqueFd>& directory) {
    if (directory == nullptr || *heldCount_ >= directoryLimit_) return nullptr;
    // Counted while any file in the window holds it; made and dropped on the
    // walk's thread only, which hands the directory to be closed later.
    struct Hold {
        Hold(std::shared_ptr<const UniqueFd> held, std::shared_ptr<std::size_t> counted,
             ScanPool& pool)
            : directory(std::move(held)), count(std::move(counted)), closer(pool) {
            ++*count;
        }
        ~Hold() {
            --*count;
            closer.closeLater(std::move(directory));
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        std::shared_ptr<const UniqueFd> directory;
        std::shared_ptr<std::size_t> count;
        ScanPool& closer;
    };
    auto hold = std::make_shared<Hold>(directory, heldCount_, *this);
    return WindowDirectory(hold, hold->directory.get());
}

void ScanPool::add(const WindowDirectory& directory, std::uint64_t device, std::uint64_t inode,
                   std::string_view name, std::string_view shown) {
    const std::uint64_t number = handedOver();
    // One hold of a directory for all its files in the window, let go of
    // with the last of them: no count changed for each file, which would
    // wait for every store before it to reach the workers' caches.
    if (holds_.empty() || holds_.back().hold.owner_before(directory) ||
        directory.owner_before(holds_.back().hold))
        holds_.push_back({directory, number});
    else
        holds_.back().last = number;
    Job& job = slot(number);
    job.directory = directory.get();
    job.device = device;
    job.inode = inode;
    job.name.assign(name);
    job.shown.assign(shown);
    ++counts_.handedOver;
    end_.store(number + 1, std::memory_order_release);
    startReadersIfDue();
    // The file is told to the workers without a fence, which would wait for
    // the stores to the slot's lines, last written by a worker. A worker
    // going to sleep just now may miss it and the walk miss its sleep: every
    // few files, and before the walk waits, announce() settles that.
    if (++unannounced_ == announceEvery)
        announce();
    else
        wakeOne();
}

void ScanPool::announce() {
    unannounced_ = 0;
    // The end told again, sequentially consistent: a worker counts itself
    // asleep before it looks at the end one last time, so it sees the files
    // handed over, or this sees it asleep.
    end_.store(handedOver());
    wakeOne();
}

// One worker is woken at a time: the woken one wakes the next while files
// are left untaken, so while the workers catch up the walk makes no call to
// wake them for each file it hands over. One that lists is woken first.
void ScanPool::wakeOne() {
    // The one standing by looks at the end after it stops standing by (all
    // sequentially consistent, once announce() has told the end): it sees
    // this file, or this sees it stand.
    if (standing_ || sleeping_ == 0 || waking_.exchange(true)) return;
    const std::lock_guard lock(mutex_);
    // Counted under the lock: one that woke meanwhile is no longer asleep.
    if (sleepersAt(true) > 0)
        sleepPlace(true).notify_one();
    else if (sleepersAt(false) > 0)
        sleepPlace(false).notify_one();
    else
        waking_ = false;
}

void ScanPool::wakeLister() {
    // Where directories are listed ahead, every worker lists: so does the
    // one standing by.
    if (standing_ || sleepersAt(true) == 0 || wakingLister_.exchange(true)) return;
    const std::lock_guard lock(mutex_);
    if (sleepersAt(true) > 0)
        sleepPlace(true).notify_one();
    else
        wakingLister_ = false;
}

bool ScanPool::hasWork(const Worker& worker) const {
    return closing_ || claim_ < end_ || (worker.lists && ahead_->hasWork()) ||
           closesWaiting_.load(std::memory_order_relaxed) ||
           releasesWaiting_.load(std::memory_order_relaxed);
}

bool ScanPool::take(std::uint64_t& first, std::size_t& count, std::size_t most) {
    std::uint64_t next = claim_;
    for (;;) {
        const std::uint64_t end = end_;
        if (next >= end) return false;
        // A run only where files are left for every worker and the walk to
        // take as many: the files behind one a worker is long at wait for
        // it, while the others scan on.
        const std::uint64_t run = end - next >= runsFrom_ ? most : 1;
        if (claim_.compare_exchange_weak(next, next + run)) {
            first = next;
            count = static_cast<std::size_t>(run);
            return true;
        }
    }
}

void ScanPool::openRun(Worker& worker, std::uint64_t first, std::size_t count) {
    std::size_t opening = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Job& job = slot(first + i);
        worker.run[i].directory = -1;
        if (count < 2 || !opensWithOthers(placeOf(job))) continue;
        worker.openings[opening++] = {job.directory->get(), job.name.c_str(), {}, 0};
        worker.run[i].directory = job.directory->get();
    }
    if (opening < 2) {
        for (std::size_t i = 0; i < count; ++i)
            worker.run[i].directory = -1;
        return;
    }
    worker.files->openForScanning(worker.openings.data(), opening);
    opening = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (worker.run[i].directory >= 0) worker.run[i] = std::move(worker.openings[opening++]);
    }
}

void ScanPool::work(Worker& worker) {
    for (;;) {
        if (closing_) return;
        if (closesWaiting_.load(std::memory_order_relaxed)) closeWaiting();
        if (releasesWaiting_.load(std::memory_order_relaxed)) releaseWaiting();
        // Listing ahead first: what it finds feeds every worker.
        if (worker.lists && ahead_->work()) continue;
        std::uint64_t first;
        std::size_t count;
        if (take(first, count, worker.runFiles)) {
            if (claim_ < end_) wakeOne();
            // A run is opened together, then scanned in its order: the file
            // the walk waits for is the one its worker scans.
            openRun(worker, first, count);
            for (std::size_t i = 0; i < count; ++i) {
                Job& job = slot(first + i);
                scanJob(worker, job, worker.run[i]);
                job.done.store(first + i + 1);
                if (onScanned_) onScanned_();
                // The walk said it waits before it looked at the file.
                if (walkWaiting_) {
                    const std::lock_guard lock(mutex_);
                    headDone_.notify_one();
                }
            }
            continue;
        }
        if (standBy(worker, false)) continue;
        // Nothing waits to be closed while it sleeps.
        worker.files->closeWaiting();
        std::unique_lock lock(mutex_);
        ++sleeping_;
        if (worker.lists) ++sleepingListers_;
        if (!hasWork(worker)) sleepPlace(worker.lists).wait(lock);
        --sleeping_;
        if (worker.lists) {
            --sleepingListers_;
            wakingLister_ = false;
        }
        // Awake, it looks for files itself, and wakes the next if it leaves
        // any.
        waking_ = false;
        // Asked to stand by only where those asked sleep (a reader that
        // lists nothing, woken for files, leaves it to one that lists).
        const bool asked = worker.lists == standersList() && std::exchange(replacing_, false);
        lock.unlock();
        if (asked) standBy(worker, true);
    }
}

bool ScanPool::standBy(const Worker& worker, bool asked) {
    // Readers wait on storage: they leave the processors to the rest.
    if (!asked && (!standsBy_ || worker.reads || standing_.exchange(true))) return false;
    const auto until = std::chrono::steady_clock::now() + standByTime;
    bool found = false;
    for (unsigned looks = 1; !found; ++looks) {
        found = hasWork(worker);
        if (found || (looks % 64 == 0 && std::chrono::steady_clock::now() >= until)) break;
        relaxWhileSpinning();
    }
    if (found && !closing_) {
        // Another stands by in its place, woken from here, not by the walk.
        const std::lock_guard lock(mutex_);
        if (sleepersAt(standersList()) > 0) {
            replacing_ = true;
            sleepPlace(standersList()).notify_one();
            return true;
        }
    }
    standing_ = false;
    return found;
}

// What a file left to the walk kept goes back at once.
void ScanPool::forget(FileScan& scan) {
    // Most files find nothing: nothing of their scan is written, and the
    // count the workers share is left alone.
    if (!scan.records.empty()) {
        kept_ -= scan.records.size();
        scan.records.clear();
        scan.recordEnds.clear();
    }
    // A file that found much gives its room back, and so does one given up
    // for a matching line over its share, which leaves its records empty.
    if (scan.records.capacity() > 256) std::string().swap(scan.records);
    if (scan.recordEnds.capacity() > 8) std::vector<std::uint32_t>().swap(scan.recordEnds);
}

ScanPlace ScanPool::placeOf(const Job& job) const {
    return {job.directory->get(), job.device, report_, job.inode};
}

void ScanPool::scanJob(Worker& worker, Job& job, FileBatch::Opening& opened) {
    FileScan& scan = job.scan;
    scan.lines = 0;
    scan.readFailed = false;
    scan.outcome = FileScan::Outcome::leftToWalk;
    try {
        scanFile(worker, job, opened);
    } catch (const std::bad_alloc&) {
        // Left to the walk, which ends the run at its next safe point if
        // memory stays short.
        scan.outcome = FileScan::Outcome::leftToWalk;
    }
    // Opened ahead and not taken over: it closes here.
    opened.fd.reset();
    opened.directory = -1;
    if (scan.outcome == FileScan::Outcome::leftToWalk) forget(scan);
}

void ScanPool::scanFile(Worker& worker, Job& job, FileBatch::Opening& ahead) {
    FileScan& scan = job.scan;
    const ScanPlace place = placeOf(job);
    ScanFile opened = ahead.directory >= 0
                          ? checkedForScanning(fs_, place, std::move(ahead.fd), ahead.error)
                          : openForScanning(fs_, place, job.name.c_str());
    // Short of descriptors, it tries once more with none of its own waiting
    // to close; after that the walk opens it itself, once its own are given
    // back.
    if (opened.shortOfDescriptors && worker.files->mostHeld() > 0) {
        worker.files->closeWaiting();
        opened = openForScanning(fs_, place, job.name.c_str());
    }
    if (opened.shortOfDescriptors) return;
    FileReader reader = worker.reader();
    // Until the readers start, a worker's read tells whether it waits.
    if (hasReaders_ && !worker.walks && !storageWaits_.load(std::memory_order_relaxed)) {
        reader.firstBlock = [](void* pool, bool waited) {
            static_cast<ScanPool*>(pool)->firstBlockRead(waited);
        };
        reader.context = this;
    }
    InputFile file(fs_, std::move(opened), reader);
    const FileScan::Outcome outcome = openingOutcome(file);
    if (outcome != FileScan::Outcome::scanned) {
        scan.outcome = outcome;
        return;
    }
    KeepingSink sink(scan, kept_, closing_);
    if (readThrough(file, worker.lines, sink) == ReadEnd::givenUp) return;
    scan.lines = worker.lines.lineNumber();
    scan.readFailed = file.partlyUnread();
    scan.outcome = FileScan::Outcome::scanned;
}

// A read that waits now and then is no cold cache: on a warm one a few
// files' pages may still wait for storage (measured here, after a cold run:
// about one file in three hundred, at most four in a row). Many in a row are
// storage.
void ScanPool::firstBlockRead(bool waited) {
    if (!waited) {
        if (waitsInARow_.load(std::memory_order_relaxed) != 0)
            waitsInARow_.store(0, std::memory_order_relaxed);
        return;
    }
    if (waitsInARow_.fetch_add(1, std::memory_order_relaxed) + 1 >= waitsForReaders)
        storageWaits_.store(true, std::memory_order_relaxed);
}

ScanPool::Head ScanPool::headOf(Job& job) {
    return {Head::Turn::notYet, &job.scan, job.directory->get(), job.device, job.inode,
            job.name.c_str(),   job.shown};
}

ScanPool::Head ScanPool::head(bool wait) {
    if (wait && unannounced_ != 0) announce();
    for (;;) {
        if (empty()) return {};
        Job& job = slot(head_);
        Head head = headOf(job);
        if (job.scanned(head_)) {
            head.turn = Head::Turn::scanned;
            return head;
        }
        if (!wait) return head;
        std::uint64_t untaken = head_;
        if (claim_.compare_exchange_strong(untaken, head_ + 1)) {
            head.turn = Head::Turn::yours;
            return head;
        }
        std::uint64_t first;
        std::size_t count;
        if (take(first, count, runFiles_)) {
            // A worker scans the head: the walk scans the next files no
            // worker has taken meanwhile, a run of them where many wait.
            if (walkWorker_ == nullptr) {
                walkWorker_ = std::make_unique<Worker>(lookFor_);
                walkWorker_->walks = true;
                walkWorker_->useFiles(walkFiles(), runFiles_);
            }
            double before = timeHelp_ ? threadProcessorSeconds() : 0;
            openRun(*walkWorker_, first, count);
            for (std::size_t i = 0; i < count; ++i) {
                Job& next = slot(first + i);
                scanJob(*walkWorker_, next, walkWorker_->run[i]);
                if (timeHelp_) {
                    counts_.helpSeconds += threadProcessorSeconds() - before;
                    ++counts_.helpTimings;
                }
                next.done.store(first + i + 1, std::memory_order_release);
                // A long run of small files keeps the screen, the signals
                // and the report alive as one long file does, and the files
                // the workers finished meanwhile (the head among them) are
                // taken back in their turn.
                keepListingAlive();
                if (timeHelp_) before = threadProcessorSeconds();
            }
            continue;
        }
        {
            std::unique_lock lock(mutex_);
            walkWaiting_ = true;
            if (!job.scanned(head_, std::memory_order_seq_cst))
                headDone_.wait_for(lock, std::chrono::milliseconds(20));
            walkWaiting_ = false;
        }
        if (!job.scanned(head_)) return head;
    }
}

ScanPool::Head ScanPool::claimHead() {
    if (unannounced_ != 0) announce();
    if (empty()) return {};
    Job& job = slot(head_);
    Head head = headOf(job);
    std::uint64_t untaken = head_;
    if (job.scanned(head_))
        head.turn = Head::Turn::scanned;
    else if (claim_.compare_exchange_strong(untaken, head_ + 1))
        head.turn = Head::Turn::yours;
    return head;
}

void ScanPool::pop() {
    Job& job = slot(head_);
    if (job.scanned(head_, std::memory_order_relaxed) &&
        job.scan.outcome != FileScan::Outcome::leftToWalk)
        ++counts_.scannedAway;
    if (holds_.front().last == head_) holds_.pop_front();
    forget(job.scan);
    ++head_;
}

}  // namespace mirvo
