// The file system of a POSIX system: the only place in the files part that
// calls the system about files and directories.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "platform/files/file_system.h"
#include "platform/files/mount_table.h"
#include "platform/files/posix/open_path.h"
#include "platform/files/posix/ring_batch.h"
#include "platform/files/worker_thread.h"

namespace mirvo {
namespace {

constexpr int listingFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
// Stepping through a directory needs no right to read it.
#ifdef O_PATH
constexpr int steppingFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int lookupFlags = O_PATH | O_DIRECTORY;
#else
constexpr int steppingFlags = listingFlags;
constexpr int lookupFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY;
#endif
constexpr int scanFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int reportFlags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

int at(int directory) {
    return directory == workingDirectoryFd ? AT_FDCWD : directory;
}

UniqueFd openAt(int directory, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(at(directory), name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISLNK(mode)) return FileKind::link;
    if (S_ISCHR(mode)) return FileKind::characterDevice;
    if (S_ISBLK(mode)) return FileKind::blockDevice;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::unknown;
}

FileKind kindOfEntry(unsigned char type) {
    switch (type) {
        case DT_REG:
            return FileKind::regular;
        case DT_DIR:
            return FileKind::directory;
        case DT_LNK:
            return FileKind::link;
        case DT_CHR:
            return FileKind::characterDevice;
        case DT_BLK:
            return FileKind::blockDevice;
        case DT_FIFO:
            return FileKind::fifo;
        case DT_SOCK:
            return FileKind::socket;
        default:
            return FileKind::unknown;
    }
}

FileStatus statusOf(const struct stat& st) {
    FileStatus s;
    s.kind = kindOf(st.st_mode);
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    s.specialDevice = static_cast<std::uint64_t>(st.st_rdev);
    s.owner = static_cast<std::uint32_t>(st.st_uid);
    s.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    s.links = static_cast<std::uint64_t>(st.st_nlink);
    return s;
}

bool statusOfFd(int fd, FileStatus& status) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    status = statusOf(st);
    return true;
}

// Directories opened here and not listed since: their position is still at
// their start, so listing them needs no seek there. Every descriptor this
// file system opens or copies sets its mark; the few opened elsewhere are
// never listed, and are new (at their start) in any case.
class FreshDirectories {
  public:
    void mark(const UniqueFd& fd, bool fresh) {
        if (fd.valid() && fd.get() < size) marks_[fd.get()].store(fresh, std::memory_order_relaxed);
    }
    // Whether `fd` is fresh; it is no longer.
    bool take(int fd) {
        return fd >= 0 && fd < size && marks_[fd].exchange(false, std::memory_order_relaxed);
    }

  private:
    static constexpr int size = 1024;
    std::atomic<bool> marks_[size] = {};
};

// Whether the open directory lies on a file system of one of the `kinds`
// (the magic numbers statfs gives); nothing when statfs fails. Elsewhere than
// on Linux the kinds are not told apart: no.
template <std::size_t n>
std::optional<bool> onFileSystemOf(int directory, const unsigned long (&kinds)[n]) {
#ifdef __linux__
    struct statfs fs {};
    if (::fstatfs(at(directory), &fs) != 0) return std::nullopt;
    for (const unsigned long magic : kinds) {
        if (static_cast<unsigned long>(fs.f_type) == magic) return true;
    }
    return false;
#else
    (void)directory;
    (void)kinds;
    return false;
#endif
}

class PosixFileSystem final : public FileSystem {
  public:
    UniqueFd openDirectory(int parent, const char* name, DirectoryUse use,
                           FileStatus& status) override {
        UniqueFd fd =
            openAt(parent, name, use == DirectoryUse::listing ? listingFlags : steppingFlags);
        if (!fd.valid() || !statusOfFd(fd.get(), status)) return UniqueFd();
        if (status.kind != FileKind::directory) {
            errno = ENOTDIR;
            return UniqueFd();
        }
        fresh_.mark(fd, true);
        return fd;
    }

    UniqueFd openDirectoryByPath(std::string_view path, FileStatus& status) override {
        UniqueFd fd(openPath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY));
        if (!fd.valid() || !statusOfFd(fd.get(), status)) return UniqueFd();
        fresh_.mark(fd, true);
        return fd;
    }

    std::ptrdiff_t readListing(int directory, bool fromStart, DirectoryVisitor& visitor) override {
        // Read straight from the descriptor, from its start: a stream of
        // its own would cost a copy of the descriptor and four calls more.
        if (fromStart && !fresh_.take(directory) && ::lseek(directory, 0, SEEK_SET) != 0) return -1;
        alignas(8) char buffer[8 * 1024];
        const ssize_t got = ::getdents64(directory, buffer, sizeof buffer);
        if (got <= 0) return got;
        std::ptrdiff_t given = 0;
        for (ssize_t at = 0; at < got; ++given) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            visitor.entry(entry->d_name, kindOfEntry(entry->d_type), entry->d_ino);
        }
        return given;
    }

    bool listsExactly(int directory) override {
        constexpr unsigned long exactFileSystems[] = {
            0xef53,      // ext2, ext3, ext4
            0x58465342,  // XFS
            0x9123683e,  // Btrfs
            0x01021994,  // tmpfs
        };
        return onFileSystemOf(directory, exactFileSystems).value_or(false);
    }

    std::optional<std::vector<MountPoint>> mountPoints() override {
#ifdef __linux__
        const std::optional<std::vector<MountEntry>> read = mountEntries();
        if (!read) return std::nullopt;
        const std::vector<MountEntry>& entries = *read;
        std::unordered_map<std::uint64_t, std::uint64_t> deviceOf;
        for (const MountEntry& entry : entries)
            deviceOf[entry.id] = makedev(entry.major, entry.minor);
        std::vector<MountPoint> points;
        points.reserve(entries.size());
        for (const MountEntry& entry : entries) {
            const auto on = deviceOf.find(entry.parent);
            points.push_back({entry.point, makedev(entry.major, entry.minor),
                              on != deviceOf.end() ? on->second : 0});
        }
        return points;
#else
        return std::nullopt;
#endif
    }

    std::optional<std::string> workingDirectory() override {
        // getcwd with a NULL buffer sizes the text itself: no path length limit.
        std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
        if (path == nullptr || path.get()[0] != '/') return std::nullopt;
        return std::string(path.get());
    }

    bool lookAt(int directory, const char* name, FileStatus& status) override {
        struct stat st {};
        if (::fstatat(at(directory), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        status = statusOf(st);
        return true;
    }

    bool lookAtPath(std::string_view path, FileStatus& status) override {
        if (path.size() < PATH_MAX) {
            struct stat st {};
            if (::stat(std::string(path).c_str(), &st) != 0) return false;
            status = statusOf(st);
            return true;
        }
        // Deep below the system's path limit: stat refuses the path, so it
        // is opened step by step instead (only directories lie that deep
        // for the program to ask about).
        const UniqueFd fd(openPath(path, lookupFlags));
        return fd.valid() && statusOfFd(fd.get(), status);
    }

    bool status(int fd, FileStatus& status) override {
        return statusOfFd(fd, status);
    }

    bool isTerminal(int fd) override {
        return ::isatty(fd) == 1;
    }

    bool readLink(int directory, const char* name, std::string& text) override {
        text.resize(256);
        for (;;) {
            const ssize_t n = ::readlinkat(at(directory), name, text.data(), text.size());
            if (n < 0) return false;
            if (static_cast<std::size_t>(n) < text.size()) {
                text.resize(static_cast<std::size_t>(n));
                return true;
            }
            text.resize(text.size() * 2);
        }
    }

    bool onKernelFileSystem(int directory) override {
        constexpr unsigned long kernelFileSystems[] = {
            0x9fa0,      // procfs
            0x62656572,  // sysfs
            0x64626720,  // debugfs
            0x74726163,  // tracefs
            0x73636673,  // securityfs
            0x27e0eb,    // cgroup
            0x63677270,  // cgroup2
            0x62656570,  // configfs
            0xde5e81e4,  // efivarfs
            0xcafe4a11,  // bpf
            0x6165676c,  // pstore
        };
        return onFileSystemOf(directory, kernelFileSystems).value_or(true);
    }

    bool filesShowTheirDirectorysDevice(int directory) override {
        constexpr unsigned long layeredFileSystems[] = {
            0x794c7630,  // overlayfs
        };
        return !onFileSystemOf(directory, layeredFileSystems).value_or(false);
    }

    bool isMountRoot(int directory, const char* name) override {
#ifdef __linux__
        // The attribute is told since Linux 5.8; before, nothing is.
        constexpr std::uint64_t mountRoot = 0x2000;  // STATX_ATTR_MOUNT_ROOT
        struct statx st {};
        if (::statx(at(directory), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                    0, &st) != 0)
            return false;
        return (st.stx_attributes_mask & mountRoot) != 0 && (st.stx_attributes & mountRoot) != 0;
#else
        (void)directory;
        (void)name;
        return false;
#endif
    }

    bool isUnmounted(int fd) override {
#ifdef __linux__
        // The mount's number is told since Linux 5.8; before, nothing is.
        constexpr unsigned mountId = 0x1000;  // STATX_MNT_ID
        struct statx st {};
        if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mountId, &st) != 0 ||
            (st.stx_mask & mountId) == 0)
            return false;
        struct statx root {};
        if (::statx(AT_FDCWD, "/", AT_STATX_DONT_SYNC, mountId, &root) != 0 ||
            (root.stx_mask & mountId) == 0)
            return false;
        const std::optional<std::vector<MountEntry>> entries = mountEntries();
        if (!entries) return false;
        // The table lists only the mounts that lie below this process's
        // root: in a chroot the root's own mount may be missing, and then
        // nothing can be told from it.
        bool rootListed = false;
        for (const MountEntry& entry : *entries) {
            if (entry.id == st.stx_mnt_id) return false;
            rootListed = rootListed || entry.id == root.stx_mnt_id;
        }
        return rootListed;
#else
        (void)fd;
        return false;
#endif
    }

    bool nullOrTerminal(const FileStatus& device) override {
        if (device.kind != FileKind::characterDevice) return false;
        const auto sameDevice = [&](const char* path) {
            struct stat known {};
            return ::stat(path, &known) == 0 && S_ISCHR(known.st_mode) &&
                   static_cast<std::uint64_t>(known.st_rdev) == device.specialDevice;
        };
        if (sameDevice("/dev/null") || sameDevice("/dev/tty")) return true;
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat own {};
            if (::isatty(fd) && ::fstat(fd, &own) == 0 &&
                static_cast<std::uint64_t>(own.st_rdev) == device.specialDevice) {
                return true;
            }
        }
#ifdef __linux__
        // Pseudo-terminal slaves, and the virtual consoles tty0 to tty63.
        const auto number = static_cast<dev_t>(device.specialDevice);
        const unsigned kind = major(number);
        if (kind >= 136 && kind <= 143) return true;
        if (kind == 4 && minor(number) < 64) return true;
#endif
        return false;
    }

    UniqueFd openForScanning(int directory, const char* name) override {
        return notFresh(openAt(directory, name, scanFlags));
    }

    UniqueFd openForScanningByPath(std::string_view path) override {
        return notFresh(UniqueFd(openPath(path, scanFlags)));
    }

    std::ptrdiff_t read(int fd, char* buffer, std::size_t size) override {
        return ::read(fd, buffer, size);
    }

    std::ptrdiff_t readIfInMemory(int fd, char* buffer, std::size_t size) override {
        // From where the descriptor stands (offset -1), as read.
        iovec part{buffer, size};
        const ssize_t n = ::preadv2(fd, &part, 1, -1, RWF_NOWAIT);
        // Any other failure is left to a plain read to say: a kernel or file
        // system that cannot read without waiting (EOPNOTSUPP, EINVAL,
        // ENOSYS), a sandbox that refuses preadv2, a signal, or a read that
        // fails whichever way it is made.
        if (n >= 0 || errno == EAGAIN) return n;
        return ::read(fd, buffer, size);
    }

    std::ptrdiff_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) override {
        return ::pread(fd, buffer, size, static_cast<off_t>(offset));
    }

    UniqueFd createReport(int directory, const char* name) override {
        return notFresh(
            openAt(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    }

    UniqueFd openReport(int directory, const char* name, ReportAccess access) override {
        switch (access) {
            case ReportAccess::readWrite:
                return notFresh(openAt(directory, name, O_RDWR | reportFlags));
            case ReportAccess::writeOnly:
                return notFresh(openAt(directory, name, O_WRONLY | reportFlags));
            case ReportAccess::device:
                break;
        }
        // A terminal line without carrier must not hang the start; once
        // open, the report is written blocking.
        UniqueFd fd = notFresh(openAt(directory, name, O_WRONLY | O_NONBLOCK | reportFlags));
        if (fd.valid()) {
            const int flags = ::fcntl(fd.get(), F_GETFL);
            if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        }
        return fd;
    }

    std::ptrdiff_t write(int fd, const char* data, std::size_t size) override {
        return ::write(fd, data, size);
    }

    bool truncate(int fd, std::uint64_t size) override {
        return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    }

    bool rewind(int fd) override {
        return ::lseek(fd, 0, SEEK_SET) == 0;
    }

    bool close(UniqueFd fd) override {
        return !fd.valid() || ::close(fd.release()) == 0;
    }

    std::unique_ptr<FileBatch> fileBatch(std::size_t together) override {
        return makeRingBatch(*this, together,
                             [this](const UniqueFd& fd) { fresh_.mark(fd, false); });
    }

    UniqueFd duplicate(int fd) override {
        return notFresh(UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
    }

    void makeRoomForDescriptors(std::size_t count) override {
        if (count < 2 || count > INT_MAX) return;
        // A descriptor numbered count - 1 or above makes the table that
        // long, and it stays so once the descriptor is closed. Above the
        // limit the system refuses, and nothing changes.
        const UniqueFd any(::open("/", O_PATH | O_CLOEXEC));
        if (!any.valid()) return;
        const UniqueFd high(::fcntl(any.get(), F_DUPFD_CLOEXEC, static_cast<int>(count - 1)));
    }

    bool startThread(WorkerThread& thread, std::function<void()> body) override {
        return thread.start(std::move(body));
    }

  private:
    UniqueFd notFresh(UniqueFd fd) {
        fresh_.mark(fd, false);
        return fd;
    }

#ifdef __linux__
    // The mounts this process sees, from /proc/self/mountinfo.
    static std::optional<std::vector<MountEntry>> mountEntries() {
        const UniqueFd fd(openAt(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return std::nullopt;
        std::string table;
        char block[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd.get(), block, sizeof block);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            table.append(block, static_cast<std::size_t>(got));
        }
        return mountTableFrom(table);
    }
#endif

    FreshDirectories fresh_;
};

}  // namespace

FileSystem& posixFileSystem() {
    static PosixFileSystem posix;
    return posix;
}

}  // namespace mirvo
