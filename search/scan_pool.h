#pragma once
// The walk's workers: threads that open, read and scan the files the walk
// found, list the walk's directories ahead of it, and close the directories
// it let go of, so that every processor the program may use works on the
// search.
//
// The walk stays the authority. It takes every directory's listing in its
// order (listed ahead by a worker, or by itself) and hands each file it finds
// to the pool in that order; the pool gives the files back in that same
// order, each scanned (its lines counted, its matching lines kept) or left to
// the walk, and the walk shows each path and writes its records in its turn.
// Nothing is sorted afterwards: a file scanned early waits for those before
// it. Workers take files strictly in the walk's order within a window (a
// run of a few at once, opened together and scanned in their order, where
// many wait), and the walk scans the file at the head of the order itself
// when no worker has taken it yet, so the file the walk waits for is always
// being scanned and nothing can deadlock. Where a worker waits too, the walk
// lends a hand with the next files not taken. On a cold cache readers join
// the workers, so that many reads wait on storage at once.
//
// Bounds: a window of files; records kept for at most a few kilobytes per
// file and a fixed total, beyond which a file is left to the walk, which
// writes its records straight to the report as it reads it. A worker gives
// a file up as soon as it finds more than it may keep, or a matching line
// too long to keep, so what it read in vain is at most the file's start.
// Descriptors: each reader holds at most the file it scans, and each worker
// and the walk at most a run of files opened together and those waiting to
// be closed together, from a share of their own; and the pool at most a
// fixed share of directories: open for the files in its window, listed
// ahead, or waiting to be closed. The readings the walk is done with wait
// for a worker to free them in batches of at most 64 KiB.
//
// One processor, no worker: the walk scans every file itself, with no
// thread, unless its own reads wait on storage and the readers start.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/report_file.h"
#include "platform/files/unique_fd.h"
#include "platform/files/worker_thread.h"
#include "search/directory_reading.h"
#include "search/listing_ahead.h"
#include "search/scanner.h"
#include "search/walker.h"

namespace mirvo {

// A directory held open for the files in the window that were found in it:
// the walk may close its own descriptor of it meanwhile, and it closes when
// the last of them is given back.
using WindowDirectory = std::shared_ptr<const UniqueFd>;

class ScanPool : public DescriptorCloser, public ReadingReleaser {
  public:
    // Starts the workers for a walk that looks for `lookFor` (upper-cased)
    // and writes `report`: one fewer than the processors the program may use
    // (the walk's own thread scans too), at most 32; none on one
    // processor or under a descriptor limit too low to share. A worker the
    // system will not start is done without.
    // With `exact` (what the walk's listings are taken at their word for),
    // the workers also list the walk's directories ahead of it, and match
    // in each the files of `filesPattern` (empty: the walk's files are
    // listed elsewhere, in its pattern's directory part).
    // From `options`: the workers and readers, the hook called on a worker
    // each time it has scanned a file, and with timeOrderedWork the
    // processor time the walk spends scanning for the workers is measured.
    // The workers open and read through `fs`, and start through it.
    ScanPool(FileSystem& fs, std::string_view lookFor, const ReportFile& report,
             const ExactListing* exact, const WalkOptions& options,
             std::string_view filesPattern = {});
    // Stops the workers and waits for them.
    ~ScanPool();
    ScanPool(const ScanPool&) = delete;
    ScanPool& operator=(const ScanPool&) = delete;

    // What the pool did.
    struct Counts {
        int workers = 0;                // started (readers among them)
        int readers = 0;                // started when reads waited on storage
        std::uint64_t handedOver = 0;   // files the walk handed over
        std::uint64_t scannedAway = 0;  // of those, scanned by a worker or by the walk
                                        // helping, not left to it
        std::uint64_t listedAhead = 0;  // directories listed ahead and taken
        double helpSeconds = 0;         // the walk's processor time scanning for workers
        std::uint64_t helpTimings = 0;  // the scans it timed so
    };
    Counts counts() const;

    // First reads that wait on storage, one after another, that start the
    // readers.
    static constexpr int waitsForReaders = 8;

    // The walk's side, on its thread only.

    // Workers (or readers) were started: the pool takes files.
    bool active() const { return !workers_.empty(); }
    // No worker, but readers may start once the walk's own reads wait on
    // storage (one processor): until then the walk asks, with each file's
    // first block, whether its bytes are in memory, passing
    // walkReadFirstBlock and the pool to InputFile::askFirstBlock, and
    // calls startReadersIfDue after each file.
    bool walkAsks() const {
        return !active() && readersLeft_ > 0 && !stopped_ &&
               !storageWaits_.load(std::memory_order_relaxed);
    }
    static void walkReadFirstBlock(void* pool, bool waited);
    // Starts the readers when reads wait on storage and they have not
    // started yet.
    void startReadersIfDue();
    // Threads may work for the walk now or later.
    bool mayBeActive() const { return active() || readersLeft_ > 0; }
    // Lists the walk's directories ahead of it (null: nothing will). Where
    // only the readers list ahead, it lists nothing until they start.
    DirectoriesAhead* ahead() { return mayBeActive() ? ahead_.get() : nullptr; }
    // Whether the walk's directories are listed ahead of it now.
    bool listsAhead() const { return active() && ahead_ != nullptr && ahead_->listing(); }
    // Holds the directory `directory` open for files to come; null when no
    // more directories may be held now.
    WindowDirectory holdDirectory(const std::shared_ptr<const UniqueFd>& directory);
    // Whether the window has room for one more file.
    bool hasRoom() const { return handedOver() - head_ < window_ && !stopped_; }
    bool empty() const { return head_ == handedOver(); }
    // Hands over the file `name` in `directory` (on `device`; its inode as
    // listed, or 0: see ScanPlace), shown as `shown`.
    // REQUIRES: hasRoom(); directory not null.
    void add(const WindowDirectory& directory, std::uint64_t device, std::uint64_t inode,
             std::string_view name, std::string_view shown);

    // The file at the head of the walk's order, in its turn.
    struct Head {
        enum class Turn {
            none,     // the pool is empty
            scanned,  // a worker scanned it: `scan` says what it found
            yours,    // no worker took it: the walk scans it itself
            notYet,   // a worker scans it still: ask again after a moment
        };
        Turn turn = Turn::none;
        const FileScan* scan = nullptr;
        int directory = -1;  // where it is, to open it (yours, and leftToWalk)
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        const char* name = nullptr;
        std::string_view shown;
    };
    // With `wait`, the head's turn: scanned, or given to the walk when no
    // worker took it, or after a moment (the walk scans a file no worker has
    // taken meanwhile) notYet. Without, only whether it was scanned.
    Head head(bool wait);
    // Without waiting: the head's turn when it was scanned, or given to the
    // walk when no worker has taken it; else notYet.
    Head claimHead();
    // The head's turn is over: the next file becomes the head.
    void pop();

    // The walk is short of descriptors: the pool takes no more files, those
    // it holds are given back as the walk takes them, and the directories
    // and the walk's files waiting to be closed are closed now.
    void stop();

    // Opens and closes the files the walk reads itself; it lives as long as
    // the pool.
    FileBatch* walkFiles();

    // A directory the walk let go of last is closed by a worker, not on the
    // walk's thread (a system call, dear here): a few at a time, from a
    // share of descriptors kept for them. Without that share, or once
    // stopped, the walk closes it itself.
    void closeLater(std::shared_ptr<const UniqueFd> last) override;

    // Where directories are listed ahead, the readings the walk is done
    // with are freed by a worker, a batch at a time: the one the walk
    // fills, one that waits, and one for each worker freeing one. A large
    // one, or a batch the workers are behind with, the walk frees itself.
    bool releasesLater() const { return ahead_ != nullptr; }
    void releaseLater(std::shared_ptr<const DirectoryReading> done) override;
    static constexpr std::size_t releaseBatch = 32;
    static constexpr std::size_t releaseBatchBytes = 64 * 1024;
    static constexpr std::size_t mostReleasedBytes = 16 * 1024;  // of one reading

    struct Worker;

  private:
    struct Job;
    Job& slot(std::uint64_t number);
    // What the walk sees of `job` at the head, its turn not yet told.
    static Head headOf(Job& job);
    std::uint64_t handedOver() const { return end_.load(std::memory_order_relaxed); }
    // Takes the next files no one has taken, `most` at most (a run only
    // where many wait): `count` from `first`; false when none waits.
    bool take(std::uint64_t& first, std::size_t& count, std::size_t most);
    // Opens together the files of a run a worker (or the walk) took that may
    // be opened ahead, into its run's openings.
    void openRun(Worker& worker, std::uint64_t first, std::size_t count);
    ScanPlace placeOf(const Job& job) const;
    void wakeOne();
    // Tells the files handed over since the last time to the workers for
    // sure: a sleeping one is woken.
    void announce();
    // Wakes one that lists ahead, for a directory to list.
    void wakeLister();
    // Whether `worker` has something to do: files not taken, a directory to
    // list, directories or readings waiting to be let go of, or the pool
    // closing. It sleeps, or stands by, until it has.
    bool hasWork(const Worker& worker) const;
    // With nothing to do, one worker at a time stays awake a moment for
    // more before it sleeps: true when it found some. `asked`: woken to
    // stand by for the one that found some.
    bool standBy(const Worker& worker, bool asked);
    // Where the workers that list ahead sleep, or those that do not, and
    // how many sleep there (under the lock, exactly).
    std::condition_variable& sleepPlace(bool lists) { return lists ? listerWork_ : otherWork_; }
    int sleepersAt(bool lists) const {
        return lists ? sleepingListers_.load() : sleeping_ - sleepingListers_;
    }
    // Whether those that stand by list: they are the workers, and every
    // worker lists where anything is listed ahead.
    bool standersList() const { return ahead_ != nullptr; }
    // How many files each batch opens or keeps waiting to close together,
    // for the walk and `workers` workers.
    void shareFileBatches(int workers);
    bool startWorker(std::size_t blockSize);
    void startReaders();
    void work(Worker& worker);
    // Scans `job`'s file, opened ahead in `opened` where its directory is
    // not -1.
    void scanJob(Worker& worker, Job& job, FileBatch::Opening& opened);
    void scanFile(Worker& worker, Job& job, FileBatch::Opening& opened);
    void forget(FileScan& scan);
    // A worker's first read of a file asked for its bytes in memory only.
    void firstBlockRead(bool waited);
    // Closes the directories waiting to be closed, on the calling thread.
    void closeWaiting();
    // Frees the batch of readings waiting, on the calling thread.
    void releaseWaiting();

    FileSystem& fs_;
    std::string lookFor_;
    std::optional<FileIdentity> report_;

    std::size_t window_ = 0;
    std::vector<Job> jobs_;
    // Shared with the workers: the next file not taken, the end of those
    // handed over (which only the walk moves), who sleeps or waits, and
    // whether the pool closes. Files are taken without a lock; the mutex and
    // its conditions serve only to sleep and to wake.
    // Each on a cache line of its own: the walk writes the end for every file
    // it hands over, while every worker takes files from the claim.
    alignas(64) std::atomic<std::uint64_t> claim_{0};
    alignas(64) std::atomic<std::uint64_t> end_{0};
    alignas(64) std::atomic<int> sleeping_{0};
    std::atomic<int> sleepingListers_{0};    // of those, the ones that list ahead
    std::atomic<bool> waking_{false};        // a worker was woken and has not yet looked
    std::atomic<bool> wakingLister_{false};  // one that lists, likewise
    // A worker stands by, or one is woken to: awake, it looks for work, and
    // the walk need wake none (standsBy_: whether any may, set before the
    // workers start). replacing_, under the mutex: a sleeper is woken to
    // stand by.
    alignas(64) std::atomic<bool> standing_{false};
    bool standsBy_ = false;
    bool replacing_ = false;
    // Workers' first reads waited on storage, waitsForReaders in a row: the
    // readers start (readersLeft_, the walk's, how many are still to start).
    std::atomic<bool> storageWaits_{false};
    std::atomic<int> waitsInARow_{0};  // first reads that waited, since one did not
    bool hasReaders_ = false;          // set before the workers start
    int readersListing_ = 0;           // the first readers to start list ahead, so many
    int readersLeft_ = 0;
    std::atomic<bool> walkWaiting_{false};  // the walk waits for the head
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::condition_variable listerWork_;  // where those that list ahead sleep
    std::condition_variable otherWork_;   // and those that do not
    std::condition_variable headDone_;
    // Bytes of matching lines kept in the window (by the workers, given back
    // by the walk).
    alignas(64) std::atomic<std::size_t> kept_{0};
    // The walk's alone.
    alignas(64) std::uint64_t head_ = 0;
    // The holds of the directories of the files in the window, each with
    // the number of its last file there.
    struct WindowHold {
        WindowDirectory hold;
        std::uint64_t last = 0;
    };
    std::deque<WindowHold> holds_;
    // Files handed over since the last fence that settles who sleeps.
    static constexpr int announceEvery = 8;
    int unannounced_ = 0;
    bool stopped_ = false;
    std::size_t directoriesHeld_ = 0;
    std::size_t directoryLimit_ = 0;
    std::size_t together_ = 0;  // opened or closed together by a batch
    std::size_t runFiles_ = 1;  // taken together by a worker
    std::size_t runsFrom_ = 1;  // with at least so many files not taken
    std::unique_ptr<FileBatch> walkFiles_;
    std::unique_ptr<Worker> walkWorker_;  // the walk's own, for the files it helps with
    std::shared_ptr<std::size_t> heldCount_;
    Counts counts_;
    std::function<void()> onScanned_;
    bool timeHelp_ = false;

    // Directories the walk let go of last, until a worker closes them.
    static constexpr std::size_t mostWaitingToClose = 8;
    bool closesLater_ = false;  // set before the workers start
    std::atomic<bool> closesWaiting_{false};
    std::mutex closeMutex_;
    std::array<std::shared_ptr<const UniqueFd>, mostWaitingToClose> toClose_;
    std::size_t waitingToClose_ = 0;  // under closeMutex_

    // Readings the walk is done with: the batch it fills, and the one that
    // waits for a worker to free it.
    std::vector<std::shared_ptr<const DirectoryReading>> releasing_;  // the walk's alone
    std::size_t releasingBytes_ = 0;
    std::atomic<bool> releasesWaiting_{false};
    std::mutex releaseMutex_;
    std::vector<std::shared_ptr<const DirectoryReading>> released_;  // under releaseMutex_

    std::unique_ptr<ListingAhead> ahead_;
    std::vector<std::unique_ptr<Worker>> workerState_;
    std::vector<std::unique_ptr<WorkerThread>> workers_;
};

}  // namespace mirvo
