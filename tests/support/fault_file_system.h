#pragma once
// A file system for tests that passes every call on to the system's own and
// makes the faults it is told to: writes that fail (a full disk, a file-size
// limit, an I/O error), closes that fail, opens that are refused (no right,
// no descriptor left), reads that fail or are interrupted part way through
// a file, listings read in pieces (as signals cut reads short) or failing
// part way, and
// entries changed on the real tree right after their directory was listed;
// it can also mount a file over another, bind a directory over another (as
// bind mounts would) and hold a listing or a read in the middle while a test
// looks around. Files and directories are named by path and recognised by
// what they are (device and inode, looked
// at when the fault is set), so a fault follows a file whichever way the
// program reaches it.
//
// Pass it where the system's would go: to the walk (WalkOptions::fileSystem),
// a report's open, an input file, start-up.
// Safe to call from the walk and its workers at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/forwarding_file_system.h"

namespace mirvo {

class FaultFileSystem final : public ForwardingFileSystem {
  public:
    FaultFileSystem() : ForwardingFileSystem(posixFileSystem()) {}

    // --- Faults. Each holds until the FaultFileSystem goes.

    // The `n`-th write (counting from 1) fails with `error`; with
    // `everyAfter`, so does every write after it.
    void failWrite(int n, int error, bool everyAfter = false);
    // There is room for `bytes` more: a write beyond it writes what fits, and
    // the next write fails with `error` (ENOSPC: a full disk; EFBIG: a
    // file-size limit).
    void limitRoom(std::uint64_t bytes, int error);
    // Opening the file or directory at `path` fails with `error` the first
    // `times` times it is tried (every time when 0).
    void refuseOpen(const std::filesystem::path& path, int error, int times = 0);
    // Reading the file at `path` fails with `error` once `bytes` of it were
    // read (counted from each opening; a read at an offset fails at or past
    // `bytes`).
    void failReadAfter(const std::filesystem::path& path, std::uint64_t bytes, int error);
    // The first read of the file at `path` once `bytes` of it were read is
    // interrupted (EINTR), as a signal cuts a read short; every read after
    // it goes on as usual.
    void interruptReadOnce(const std::filesystem::path& path, std::uint64_t bytes);
    // Every read that asks for bytes in memory only finds none there, as
    // when the files wait on storage; plain reads go on as usual.
    void readsWaitOnStorage() { waitOnStorage_ = true; }
    // The same for the file at `path` only, as a page of a file in memory
    // may be locked a moment.
    void readWaitsOnStorage(const std::filesystem::path& path);
    // How many reads asked so.
    int readsAskedInMemory() const { return askedInMemory_; }
    // Runs `change` once, right after the directory at `path` was listed and
    // before the lister looks at any of its entries again.
    void afterListing(const std::filesystem::path& path, std::function<void()> change);
    // Runs `change` once, right before the file at `path` is first read at
    // an offset (a line too long to keep, read again).
    void beforeReadingAgain(const std::filesystem::path& path, std::function<void()> change);
    // Every read of the file at `path` at an offset fails with `error`;
    // plain reads go on as usual.
    void failReadingAgain(const std::filesystem::path& path, int error);
    // Every close fails with `error` (a write that failed late, as on a
    // network file system); the descriptor is closed all the same.
    void failClose(int error);
    // Another file system's file is mounted on the file at `path`: a look
    // at the entry or an open of it finds `mounted` instead, on a device of
    // its own (a bind mount of a file, or a device, over a file of the tree).
    void mountOver(const std::filesystem::path& path, const std::filesystem::path& mounted);
    // Plain files show the device of a layer they lie in, as on an overlay
    // file system whose layers lie on other file systems: a file's device
    // is not its directory's, and the file system says so.
    void showLayerDevices() { layerDevices_ = true; }
    // Every file system is unmounted from now on, its open files still open
    // (umount -l).
    void unmountAll() { unmounted_ = true; }
    // Every read of a listing gives at most `entries` entries, as reads cut
    // short by signals do; the rest come in the reads after it.
    void cutListingReads(std::size_t entries);
    // Listing the directory at `path` fails with `error` once `entries` of
    // its entries were given (counted from each listing's start).
    void failListingAfter(const std::filesystem::path& path, std::size_t entries, int error);
    // The file system lists like one that need not list exactly (a network,
    // FUSE or overlay file system): the walk looks at every directory entry
    // and reads each listing to its end.
    void listInexactly();
    // The next `n` thread starts fail, as where the system will start no
    // more threads.
    void failThreadStarts(int n) { threadStartsToFail_ = n; }

    // The directory at `at` stands for the directory `target`, as a bind
    // mount of `target` on it would make it: looking at it from its parent
    // finds `target`, and the first `times` opens of it from its parent open
    // `target` (every one when 0), after which `at` is itself again.
    void bindDirectory(const std::filesystem::path& target, const std::filesystem::path& at,
                       int times = 0);

    // --- Holds: the caller's code runs in the middle of a call, on the
    // thread that made it, which waits meanwhile.

    // Runs `hold` before each entry that a listing of the directory at
    // `path` gives, with the number of entries it gave before.
    void duringListing(const std::filesystem::path& path,
                       std::function<void(std::size_t given)> hold);
    // Runs `hold` once, just before the directory at `path` is first opened
    // from its parent (by the walk or by a worker listing ahead of it): the
    // open then finds whatever `hold` left there.
    void beforeOpeningDirectory(const std::filesystem::path& path, std::function<void()> hold);
    // Runs `hold` before each read of the file at `path`, with the number
    // of reads of it before.
    void beforeEachRead(const std::filesystem::path& path,
                        std::function<void(int readsBefore)> hold);
    // Runs `seen` after every write.
    void afterEachWrite(std::function<void()> seen);

    // --- What happened.

    int writesMade() const;
    // The bytes the writes wrote in all.
    std::uint64_t bytesWritten() const;
    int opensRefused() const;
    // How often a file mounted with mountOver was opened.
    int mountedOpens() const;
    // How often the directory bound at `at` (bindDirectory) was opened as
    // its target, by the walk or by a worker listing ahead.
    int boundOpens(const std::filesystem::path& at) const;

    // --- FileSystem: the calls the faults above change; the rest go to
    // the system's own unchanged.

    UniqueFd openDirectory(int parent, const char* name, DirectoryUse use,
                           FileStatus& status) override;
    UniqueFd openDirectoryByPath(std::string_view path, FileStatus& status) override;
    std::ptrdiff_t readListing(int directory, bool fromStart, DirectoryVisitor& visitor) override;
    bool listsExactly(int directory) override;
    std::optional<std::vector<MountPoint>> mountPoints() override;
    bool lookAt(int directory, const char* name, FileStatus& status) override;
    bool filesShowTheirDirectorysDevice(int directory) override;
    bool isMountRoot(int directory, const char* name) override;
    bool isUnmounted(int fd) override { return unmounted_ || target().isUnmounted(fd); }
    bool status(int fd, FileStatus& status) override;
    UniqueFd openForScanning(int directory, const char* name) override;
    UniqueFd openForScanningByPath(std::string_view path) override;
    std::ptrdiff_t read(int fd, char* buffer, std::size_t size) override;
    std::ptrdiff_t readIfInMemory(int fd, char* buffer, std::size_t size) override;
    std::ptrdiff_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) override;
    UniqueFd openReport(int directory, const char* name, ReportAccess access) override;
    std::ptrdiff_t write(int fd, const char* data, std::size_t size) override;
    bool close(UniqueFd fd) override;
    bool startThread(WorkerThread& thread, std::function<void()> body) override;

  private:
    std::atomic<int> threadStartsToFail_{0};
    std::atomic<bool> waitOnStorage_{false};
    std::atomic<bool> layerDevices_{false};
    std::atomic<bool> unmounted_{false};
    std::atomic<int> askedInMemory_{0};
    using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Refusal {
        int error;
        int timesLeft;  // -1: every time
    };
    struct ReadFault {
        std::uint64_t bytes;
        int error;
        std::uint64_t readSoFar = 0;
        bool once = false;  // fails one read, then never again
    };

    struct ListingFault {
        std::size_t entries;
        int error;
    };
    struct ListedEntry {
        std::string name;
        FileKind kind;
        std::uint64_t inode;
    };
    // A listing under way: what the system's last read gave and the cut
    // reads have not given yet.
    struct Listing {
        std::vector<ListedEntry> left;
        std::size_t next = 0;
        std::size_t given = 0;  // since the listing's start
    };

    static Identity identityOf(const std::filesystem::path& path);
    // The mounted file on the entry `name` in `directory`, if one is.
    const std::filesystem::path* mountedOn(int directory, const char* name);
    // Whether opening the entry that `look` finds is refused; sets errno.
    bool refused(const std::function<bool(FileStatus&)>& look);
    // A file just opened for scanning starts its read count again.
    UniqueFd opened(UniqueFd fd);
    ReadFault* readFaultOf(int fd);
    std::ptrdiff_t writeWithFaults(int fd, const char* data, std::size_t size);
    // The directory `entry` stands for, when it is bound (an open uses one
    // of its times up).
    std::optional<std::string> boundTarget(const FileStatus& entry, bool opening);

    mutable std::mutex mutex_;
    int failWriteAt_ = 0;  // 0: none
    int writeError_ = 0;
    bool failEveryAfter_ = false;
    bool roomLimited_ = false;
    std::uint64_t room_ = 0;
    int roomError_ = 0;
    int closeError_ = 0;  // 0: closes succeed
    bool inexact_ = false;
    std::size_t listingCut_ = 0;  // 0: reads are not cut
    std::map<Identity, ListingFault> listingFaults_;
    std::map<int, Listing> listings_;                   // by descriptor
    std::map<Identity, std::filesystem::path> mounts_;  // by the file mounted over
    std::vector<MountPoint> mountPoints_;               // where mountOver mounted
    std::map<Identity, int> mounted_;                   // the mounted files, opened so often
    int writes_ = 0;
    std::uint64_t bytesWritten_ = 0;
    int refusals_ = 0;
    std::map<Identity, Refusal> refusedOpens_;
    std::map<Identity, ReadFault> readFaults_;
    std::vector<std::pair<Identity, std::function<void()>>> changes_;
    std::vector<std::pair<Identity, std::function<void()>>> againChanges_;
    std::map<Identity, int> againFaults_;
    std::map<Identity, std::function<void(std::size_t)>> listingHolds_;
    std::map<Identity, std::function<void()>> openingHolds_;
    struct ReadHold {
        std::function<void(int)> hold;
        int reads = 0;
    };
    std::map<Identity, ReadHold> readHolds_;
    std::vector<Identity> waitingOnStorage_;  // see readWaitsOnStorage
    std::function<void()> writeSeen_;
    struct Binding {
        std::string target;
        int timesLeft;  // -1: every time
        int opened = 0;
    };
    std::map<Identity, Binding> bindings_;
};

}  // namespace mirvo
