/*
 * Forwards each call to the wrapped file system and, on the way, looks in tables of faults, holds,
 * mounts and bindings that a test filled in beforehand. Most tables are keyed by device and inode
 * as the wrapped system reports them, so the code asks target() for these and not its own status()
 * or lookAt(), which may show a changed device. One mutex guards the tables and counters, and a
 * few atomics stand outside it. The mutex is not recursive, so callbacks from a test run with it
 * released and may call back into this object. Faults report as system calls do, through errno and
 * a failing result.
 */
#include "support/fault_file_system.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace mirvo {

// Uses lstat, so a symbolic link is identified as the link itself and not as what it points to. It
// takes no lock, which lets openForScanning call it while holding mutex_. The setters call it
// before they lock or change a table, so a missing path throws with nothing half set.
FaultFileSystem::Identity FaultFileSystem::identityOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::runtime_error("no fault can be set on a missing " + path.string());
    }
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// `n` is compared with the count of all writes since construction, not since this call: after 3
// writes, the next one to fail is chosen with n = 4. An `n` of 0 turns the fault off.
void FaultFileSystem::failWrite(int n, int error, bool everyAfter) {
    const std::lock_guard lock(mutex_);
    failWriteAt_ = n;
    writeError_ = error;
    failEveryAfter_ = everyAfter;
}

// The room is shared by all descriptors and counted from this call on; calling again replaces what
// was left.
void FaultFileSystem::limitRoom(std::uint64_t bytes, int error) {
    const std::lock_guard lock(mutex_);
    roomLimited_ = true;
    room_ = bytes;
    roomError_ = error;
}

void FaultFileSystem::refuseOpen(const std::filesystem::path& path, int error, int times) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    // A count of 0 is stored as -1, which refused() neither counts down nor takes for used up; a
    // stored 0 means that the refusals are spent.
    refusedOpens_[identity] = {error, times == 0 ? -1 : times};
}

void FaultFileSystem::failReadAfter(const std::filesystem::path& path, std::uint64_t bytes,
                                    int error) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    // Shares readFaults_ with interruptReadOnce, so a file has one read fault at a time and the
    // later call replaces the earlier.
    readFaults_[identity] = {bytes, error};
}

void FaultFileSystem::failReadingAgain(const std::filesystem::path& path, int error) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    againFaults_[identity] = error;
}

void FaultFileSystem::readWaitsOnStorage(const std::filesystem::path& path) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    waitingOnStorage_.push_back(identity);
}

void FaultFileSystem::interruptReadOnce(const std::filesystem::path& path, std::uint64_t bytes) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    // The fields are the limit, the error, a read count of 0 and `once`, which makes the fault
    // retire itself after one failure.
    readFaults_[identity] = {bytes, EINTR, 0, true};
}

void FaultFileSystem::afterListing(const std::filesystem::path& path,
                                   std::function<void()> change) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    // A list rather than a map: several changes may wait on one directory, and each finished
    // listing runs the first that is left.
    changes_.emplace_back(identity, std::move(change));
}

void FaultFileSystem::beforeReadingAgain(const std::filesystem::path& path,
                                         std::function<void()> change) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    againChanges_.emplace_back(identity, std::move(change));
}

void FaultFileSystem::failClose(int error) {
    const std::lock_guard lock(mutex_);
    closeError_ = error;
}

int FaultFileSystem::writesMade() const {
    const std::lock_guard lock(mutex_);
    return writes_;
}

std::uint64_t FaultFileSystem::bytesWritten() const {
    const std::lock_guard lock(mutex_);
    return bytesWritten_;
}

int FaultFileSystem::opensRefused() const {
    const std::lock_guard lock(mutex_);
    return refusals_;
}

// `look` must ask the wrapped file system, since the table holds real identities. It runs between
// two locks, so the mutex is not held during that call. With times = 2, two opens are refused and
// counted in refusals_, and the third goes through because timesLeft is 0.
bool FaultFileSystem::refused(const std::function<bool(FileStatus&)>& look) {
    {
        const std::lock_guard lock(mutex_);
        if (refusedOpens_.empty()) return false;
    }
    FileStatus entry;
    if (!look(entry)) return false;  // the open fails by itself
    const std::lock_guard lock(mutex_);
    const auto found = refusedOpens_.find({entry.device, entry.inode});
    if (found == refusedOpens_.end() || found->second.timesLeft == 0) return false;
    if (found->second.timesLeft > 0) --found->second.timesLeft;
    ++refusals_;
    errno = found->second.error;
    return true;
}

// The read count belongs to the file and not to the descriptor, so opening a file again restarts
// the count for every descriptor on it. errno is put back because the status call made here may
// change it after the open has set it.
UniqueFd FaultFileSystem::opened(UniqueFd fd) {
    if (!fd.valid()) return fd;
    const int saved = errno;
    FileStatus file;
    if (target().status(fd.get(), file)) {
        const std::lock_guard lock(mutex_);
        const auto found = readFaults_.find({file.device, file.inode});
        if (found != readFaults_.end()) found->second.readSoFar = 0;
    }
    errno = saved;
    return fd;
}

// REQUIRES: mutex_ held.
FaultFileSystem::ReadFault* FaultFileSystem::readFaultOf(int fd) {
    // Leaves early so that reads cost no extra status call when no read fault is set. The pointer
    // returned leads into the map and may be used only while the lock is still held.
    if (readFaults_.empty()) return nullptr;
    FileStatus file;
    if (!target().status(fd, file)) return nullptr;
    const auto found = readFaults_.find({file.device, file.inode});
    return found == readFaults_.end() ? nullptr : &found->second;
}

void FaultFileSystem::bindDirectory(const std::filesystem::path& target,
                                    const std::filesystem::path& at, int times) {
    const Identity covered = identityOf(at);
    const std::lock_guard lock(mutex_);
    // The target is kept as a path and resolved anew at each look or open, while the covered
    // directory is fixed by its identity now.
    bindings_[covered] = {target.string(), times > 0 ? times : -1};
}

// Only an open uses up one of the times; a look leaves them alone. With times = 1, looks find the
// target until the first open, which takes timesLeft to 0, and from then on both find the covered
// directory again. The path is returned as a copy, so it can be used after the lock is released.
std::optional<std::string> FaultFileSystem::boundTarget(const FileStatus& entry, bool opening) {
    const std::lock_guard lock(mutex_);
    const auto found = bindings_.find({entry.device, entry.inode});
    if (found == bindings_.end() || found->second.timesLeft == 0) return std::nullopt;
    if (opening && found->second.timesLeft > 0) --found->second.timesLeft;
    if (opening) ++found->second.opened;
    return found->second.target;
}

int FaultFileSystem::boundOpens(const std::filesystem::path& at) const {
    const Identity covered = identityOf(at);
    const std::lock_guard lock(mutex_);
    const auto found = bindings_.find(covered);
    return found == bindings_.end() ? 0 : found->second.opened;
}

// The order is refusal, hold, binding, then the real open. A refused open therefore leaves the
// hold waiting for a later one, and a binding is chosen by what the hold left in place.
UniqueFd FaultFileSystem::openDirectory(int parent, const char* name, DirectoryUse use,
                                        FileStatus& status) {
    if (refused([&](FileStatus& entry) { return target().lookAt(parent, name, entry); }))
        return UniqueFd();
    FileStatus entry;
    if (target().lookAt(parent, name, entry)) {
        std::function<void()> hold;
        {
            const std::lock_guard lock(mutex_);
            const auto found = openingHolds_.find({entry.device, entry.inode});
            if (found != openingHolds_.end()) {
                // Taken out of the table before it runs, so that it runs once even if two threads
                // open the directory together, and can run without the lock.
                hold = std::move(found->second);
                openingHolds_.erase(found);
            }
        }
        if (hold) {
            hold();
            // The hold may have replaced or removed the entry, so its identity is read again
            // before the bindings are searched. If it is gone, the real open reports that failure
            // itself.
            if (!target().lookAt(parent, name, entry))
                return target().openDirectory(parent, name, use, status);
        }
        if (const std::optional<std::string> bound = boundTarget(entry, true))
            return target().openDirectoryByPath(*bound, status);
    }
    return target().openDirectory(parent, name, use, status);
}

// Only refusals apply to an open by path; opening holds and bindings act on opens from a parent.
// The copy gives the look the terminated string that a string_view does not promise.
UniqueFd FaultFileSystem::openDirectoryByPath(std::string_view path, FileStatus& status) {
    const std::string text(path);
    if (refused([&](FileStatus& entry) {
            return target().lookAt(workingDirectoryFd, text.c_str(), entry);
        })) {
        return UniqueFd();
    }
    return target().openDirectoryByPath(path, status);
}

void FaultFileSystem::listInexactly() {
    const std::lock_guard lock(mutex_);
    inexact_ = true;
}

bool FaultFileSystem::listsExactly(int directory) {
    {
        const std::lock_guard lock(mutex_);
        if (inexact_) return false;
    }
    return target().listsExactly(directory);
}

std::optional<std::vector<MountPoint>> FaultFileSystem::mountPoints() {
    std::optional<std::vector<MountPoint>> points = target().mountPoints();
    const std::lock_guard lock(mutex_);
    // Its own mounts are in the table too, as the system's would be.
    if (points) points->insert(points->end(), mountPoints_.begin(), mountPoints_.end());
    return points;
}

void FaultFileSystem::duringListing(const std::filesystem::path& path,
                                    std::function<void(std::size_t given)> hold) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    listingHolds_[identity] = std::move(hold);
}

void FaultFileSystem::beforeOpeningDirectory(const std::filesystem::path& path,
                                             std::function<void()> hold) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    openingHolds_[identity] = std::move(hold);
}

void FaultFileSystem::beforeEachRead(const std::filesystem::path& path,
                                     std::function<void(int readsBefore)> hold) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    readHolds_[identity] = {std::move(hold), 0};
}

void FaultFileSystem::afterEachWrite(std::function<void()> seen) {
    const std::lock_guard lock(mutex_);
    writeSeen_ = std::move(seen);
}

// The device a mounted file shows: none the tests' files lie on.
constexpr std::uint64_t mountedDevice = ~std::uint64_t{0};
// The device every other plain file shows with showLayerDevices: that of a
// layer, not its directory's.
constexpr std::uint64_t layerDevice = mountedDevice - 1;

// mounts_ is keyed by the file covered and mounted_ by the file put over it: the first serves
// lookups by name, the second lookups by descriptor. The entry for the mount table gets a
// normalised absolute path. Mounting the same file again sets its count of opens back to 0.
void FaultFileSystem::mountOver(const std::filesystem::path& path,
                                const std::filesystem::path& mounted) {
    const Identity over = identityOf(path);
    const Identity file = identityOf(mounted);
    const std::lock_guard lock(mutex_);
    mounts_[over] = mounted;
    mountPoints_.push_back(
        {std::filesystem::absolute(path).lexically_normal().string(), mountedDevice, over.first});
    mounted_[file] = 0;
}

int FaultFileSystem::mountedOpens() const {
    const std::lock_guard lock(mutex_);
    int opens = 0;
    for (const auto& [file, count] : mounted_)
        opens += count;
    return opens;
}

// The pointer is used after the lock is released. It stays valid because std::map does not move
// its elements and nothing is erased from mounts_.
const std::filesystem::path* FaultFileSystem::mountedOn(int directory, const char* name) {
    {
        const std::lock_guard lock(mutex_);
        if (mounts_.empty()) return nullptr;
    }
    FileStatus entry;
    if (!target().lookAt(directory, name, entry)) return nullptr;
    const std::lock_guard lock(mutex_);
    const auto found = mounts_.find({entry.device, entry.inode});
    return found == mounts_.end() ? nullptr : &found->second;
}

void FaultFileSystem::cutListingReads(std::size_t entries) {
    const std::lock_guard lock(mutex_);
    listingCut_ = entries;
}

void FaultFileSystem::failListingAfter(const std::filesystem::path& path, std::size_t entries,
                                       int error) {
    const Identity identity = identityOf(path);
    const std::lock_guard lock(mutex_);
    listingFaults_[identity] = {entries, error};
}

// Reads a whole piece from the wrapped system into `left` and gives it on in parts. With 5 entries
// read at once and a cut of 2, the calls return 2, 2 and 1; the next finds next == left.size(),
// reads on, gets 0 and ends the listing. The state is kept by descriptor, while faults, holds and
// changes are found by the directory's identity and are passed over when its status can't be read.
std::ptrdiff_t FaultFileSystem::readListing(int directory, bool fromStart,
                                            DirectoryVisitor& visitor) {
    FileStatus listed;
    const bool known = target().status(directory, listed);
    const Identity identity{listed.device, listed.inode};
    std::unique_lock lock(mutex_);
    Listing& listing = listings_[directory];
    // Emptying the state makes next and left.size() both 0, so a restart also reaches the wrapped
    // system with fromStart set and no old entries are given.
    if (fromStart) listing = {};
    if (listing.next == listing.left.size()) {
        // Every entry the system gave was given on: the system reads on.
        struct Keep final : DirectoryVisitor {
            std::vector<ListedEntry> entries;
            void entry(std::string_view name, FileKind kind, std::uint64_t inode) override {
                entries.push_back({std::string(name), kind, inode});
            }
        } keep;
        lock.unlock();
        const std::ptrdiff_t got = target().readListing(directory, fromStart, keep);
        if (got == 0) {
            std::function<void()> change;
            lock.lock();
            // The descriptor's number may be used again for another directory, so its state goes
            // when the listing ends.
            listings_.erase(directory);
            const auto found = std::find_if(changes_.begin(), changes_.end(), [&](const auto& c) {
                return known && c.first == identity;
            });
            if (found != changes_.end()) {
                // The change is moved out and erased first, so it runs once, and it runs unlocked
                // before the caller learns that the listing has ended.
                change = std::move(found->second);
                changes_.erase(found);
            }
            lock.unlock();
            if (change) change();
            return 0;
        }
        if (got < 0) return -1;
        lock.lock();
        // Looked up again because the lock was released during the read. `given` is left as it is,
        // since it counts over the whole listing and not over one piece.
        Listing& reading = listings_[directory];
        reading.left = std::move(keep.entries);
        reading.next = 0;
    }
    Listing& piece = listings_[directory];
    std::size_t count = piece.left.size() - piece.next;
    if (listingCut_ > 0) count = std::min(count, listingCut_);
    const auto fault = known ? listingFaults_.find(identity) : listingFaults_.end();
    if (fault != listingFaults_.end()) {
        // With a cut of 2 and a fault after 3 entries, the calls give 2, then 1 (3 - 2), then
        // fail. With a fault after 0, the first call that has entries to give fails.
        if (piece.given >= fault->second.entries) {
            errno = fault->second.error;
            return -1;
        }
        count = std::min(count, fault->second.entries - piece.given);
    }
    // Copied so that the hold and the visitor can run without the lock; the position is moved on
    // before they run.
    const std::vector<ListedEntry> given(
        piece.left.begin() + static_cast<std::ptrdiff_t>(piece.next),
        piece.left.begin() + static_cast<std::ptrdiff_t>(piece.next + count));
    const std::size_t givenBefore = piece.given;
    piece.next += count;
    piece.given += count;
    std::function<void(std::size_t)> hold;
    if (known) {
        const auto found = listingHolds_.find(identity);
        if (found != listingHolds_.end()) hold = found->second;
    }
    lock.unlock();
    for (std::size_t i = 0; i < given.size(); ++i) {
        // The number goes on across pieces: after a first piece of 2, the second starts with 2 and
        // not with 0.
        if (hold) hold(givenBefore + i);
        visitor.entry(given[i].name, given[i].kind, given[i].inode);
    }
    return static_cast<std::ptrdiff_t>(count);
}

bool FaultFileSystem::filesShowTheirDirectorysDevice(int directory) {
    return !layerDevices_ && target().filesShowTheirDirectorysDevice(directory);
}

bool FaultFileSystem::isMountRoot(int directory, const char* name) {
    return mountedOn(directory, name) != nullptr || target().isMountRoot(directory, name);
}

// A mounted file comes before a binding, and a binding before the layer device. The binding must
// be looked for while `status` still has the real device, because its key would not match a
// replaced one.
bool FaultFileSystem::lookAt(int directory, const char* name, FileStatus& status) {
    if (const std::filesystem::path* mounted = mountedOn(directory, name)) {
        if (!target().lookAt(workingDirectoryFd, mounted->c_str(), status)) return false;
        // The size, kind and inode stay those of the mounted file; only the device is replaced, so
        // that the file seems to lie on a file system of its own.
        status.device = mountedDevice;
        return true;
    }
    if (!target().lookAt(directory, name, status)) return false;
    if (const std::optional<std::string> bound = boundTarget(status, false))
        return target().lookAtPath(*bound, status);
    // Directories keep their real device, which is what makes a file's device differ from its
    // directory's.
    if (layerDevices_ && status.kind == FileKind::regular) status.device = layerDevice;
    return true;
}

// Matches lookAt for a file already open: mounted_ is searched by the real identity before the
// device is replaced. It tells by the file and not by how it was opened, so a mounted file reached
// by its own path shows mountedDevice here too.
bool FaultFileSystem::status(int fd, FileStatus& status) {
    if (!target().status(fd, status)) return false;
    const std::lock_guard lock(mutex_);
    if (mounted_.contains({status.device, status.inode}))
        status.device = mountedDevice;
    else if (layerDevices_ && status.kind == FileKind::regular)
        status.device = layerDevice;
    return true;
}

// Refusals are matched against the covered entry, not against the file mounted on it.
UniqueFd FaultFileSystem::openForScanning(int directory, const char* name) {
    if (refused([&](FileStatus& entry) { return target().lookAt(directory, name, entry); }))
        return UniqueFd();
    if (const std::filesystem::path* mounted = mountedOn(directory, name)) {
        {
            const std::lock_guard lock(mutex_);
            // Counted before the open, so a failed open of the mounted file counts as well.
            ++mounted_[identityOf(*mounted)];
        }
        return opened(target().openForScanningByPath(mounted->string()));
    }
    return opened(target().openForScanning(directory, name));
}

UniqueFd FaultFileSystem::openForScanningByPath(std::string_view path) {
    const std::string text(path);
    if (refused([&](FileStatus& entry) {
            return target().lookAt(workingDirectoryFd, text.c_str(), entry);
        })) {
        return UniqueFd();
    }
    return opened(target().openForScanningByPath(path));
}

// A fault lets exactly `bytes` through from each opening. With bytes = 10 and a buffer of 8, the
// reads return 8, then 2, then -1. A file that ends before the limit reaches its end as usual and
// never meets the fault.
std::ptrdiff_t FaultFileSystem::read(int fd, char* buffer, std::size_t size) {
    std::unique_lock lock(mutex_);
    FileStatus file;
    if (!readHolds_.empty() && target().status(fd, file)) {
        const auto found = readHolds_.find({file.device, file.inode});
        if (found != readHolds_.end()) {
            // Copied and not moved, because it runs again at the next read. The count is raised
            // before the lock is released, so reads made at once on two threads get different
            // numbers.
            const std::function<void(int)> hold = found->second.hold;
            const int readsBefore = found->second.reads++;
            lock.unlock();
            hold(readsBefore);
            lock.lock();
        }
    }
    ReadFault* fault = readFaultOf(fd);
    if (fault == nullptr) {
        // Files without a fault are read unlocked, so their readers do not wait for each other;
        // with a fault, the lock stays held so that readSoFar agrees with what was read.
        lock.unlock();
        return target().read(fd, buffer, size);
    }
    if (fault->readSoFar >= fault->bytes) {
        errno = fault->error;
        // Raising the limit to the largest value retires the fault: the next read finds readSoFar
        // below it and goes on from where the file stood.
        if (fault->once) fault->bytes = std::numeric_limits<std::uint64_t>::max();
        return -1;
    }
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, fault->bytes - fault->readSoFar));
    const std::ptrdiff_t n = target().read(fd, buffer, size);
    if (n > 0) fault->readSoFar += static_cast<std::uint64_t>(n);
    return n;
}

// Through this twin's own read, so that its read faults meet it too.
std::ptrdiff_t FaultFileSystem::readIfInMemory(int fd, char* buffer, std::size_t size) {
    // Counts each request, including those answered with EAGAIN below.
    ++askedInMemory_;
    bool waits = waitOnStorage_;
    if (!waits) {
        const std::lock_guard lock(mutex_);
        FileStatus file;
        waits = !waitingOnStorage_.empty() && target().status(fd, file) &&
                std::find(waitingOnStorage_.begin(), waitingOnStorage_.end(),
                          Identity{file.device, file.inode}) != waitingOnStorage_.end();
    }
    if (waits) {
        // Nothing was read and no read count moved, so a plain read after this gets the same
        // bytes.
        errno = EAGAIN;
        return -1;
    }
    return read(fd, buffer, size);
}

// First a waiting change runs, then failReadingAgain is applied, then the file's read fault. A
// change therefore runs even when the read it precedes fails.
std::ptrdiff_t FaultFileSystem::readAt(int fd, char* buffer, std::size_t size,
                                       std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    FileStatus file;
    if (!againChanges_.empty() && target().status(fd, file)) {
        for (auto change = againChanges_.begin(); change != againChanges_.end(); ++change) {
            if (change->first != Identity{file.device, file.inode}) continue;
            // Moved out before erase, which makes the loop's iterator invalid; hence also the
            // break. One change runs for each read, and any others for the file wait for later
            // ones.
            const std::function<void()> run = std::move(change->second);
            againChanges_.erase(change);
            lock.unlock();
            run();
            lock.lock();
            break;
        }
    }
    if (!againFaults_.empty() && target().status(fd, file)) {
        const auto again = againFaults_.find({file.device, file.inode});
        if (again != againFaults_.end()) {
            errno = again->second;
            return -1;
        }
    }
    ReadFault* fault = readFaultOf(fd);
    if (fault == nullptr) {
        lock.unlock();
        return target().readAt(fd, buffer, size, offset);
    }
    // Here the limit is a position in the file and readSoFar plays no part: with bytes = 10, a
    // read of 8 at offset 8 is cut to 2, and one at offset 10 fails.
    if (offset >= fault->bytes) {
        errno = fault->error;
        if (fault->once) fault->bytes = std::numeric_limits<std::uint64_t>::max();
        return -1;
    }
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, fault->bytes - offset));
    return target().readAt(fd, buffer, size, offset);
}

// A refusal needs an entry that the look can find, so a report that does not exist yet is not
// refused.
UniqueFd FaultFileSystem::openReport(int directory, const char* name, ReportAccess access) {
    if (refused([&](FileStatus& entry) { return target().lookAt(directory, name, entry); }))
        return UniqueFd();
    return target().openReport(directory, name, access);
}

// The callback runs after failed writes too. It is copied out under the lock and called without
// it, so it may ask writesMade() or bytesWritten(). errno is kept across it for the caller, who
// may still have to read why the write failed.
std::ptrdiff_t FaultFileSystem::write(int fd, const char* data, std::size_t size) {
    const std::ptrdiff_t n = writeWithFaults(fd, data, size);
    const int saved = errno;
    std::function<void()> seen;
    {
        const std::lock_guard lock(mutex_);
        seen = writeSeen_;
    }
    if (seen) seen();
    errno = saved;
    return n;
}

// The lock is held through the real write, so that the count, the room and the bytes written
// change together. Failed writes count in writes_ as well.
std::ptrdiff_t FaultFileSystem::writeWithFaults(int fd, const char* data, std::size_t size) {
    const std::lock_guard lock(mutex_);
    ++writes_;
    if (failWriteAt_ > 0 &&
        (writes_ == failWriteAt_ || (failEveryAfter_ && writes_ > failWriteAt_))) {
        errno = writeError_;
        return -1;
    }
    if (roomLimited_) {
        // With room for 10, writes of 8 return 8, then 2, and the third fails. An empty write
        // needs no room and is passed on.
        if (room_ == 0 && size > 0) {
            errno = roomError_;
            return -1;
        }
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, room_));
    }
    const std::ptrdiff_t n = target().write(fd, data, size);
    if (n > 0) {
        bytesWritten_ += static_cast<std::uint64_t>(n);
        // Takes off what was really written, which may be less than was asked; `size` was cut to
        // room_ above, so this can't go below 0.
        if (roomLimited_) room_ -= static_cast<std::uint64_t>(n);
    }
    return n;
}

bool FaultFileSystem::startThread(WorkerThread& thread, std::function<void()> body) {
    // The exchange takes one failure from the count only if no other thread changed it meanwhile;
    // otherwise it reloads `left` and the loop tries again. So after failThreadStarts(2), two
    // starts fail even when threads race, and the count never drops below 0.
    for (int left = threadStartsToFail_.load(); left > 0;) {
        if (threadStartsToFail_.compare_exchange_weak(left, left - 1)) return false;
    }
    return target().startThread(thread, std::move(body));
}

bool FaultFileSystem::close(UniqueFd fd) {
    // Closed before the fault is looked at, so the descriptor is released even when an error is
    // reported. The error set by the test replaces the real result, whether that was success or
    // failure.
    const bool closed = target().close(std::move(fd));
    const std::lock_guard lock(mutex_);
    if (closeError_ == 0) return closed;
    errno = closeError_;
    return false;
}

}  // namespace mirvo
