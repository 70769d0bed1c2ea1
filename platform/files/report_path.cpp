#include "platform/files/report_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/unique_fd.h"

namespace mirvo {
namespace {

constexpr std::string_view reportSignature = "SEARCHING FOR : \"";
// As many links as the system itself would follow in one path.
constexpr int maxLinks = 40;
// An entry that changes between being looked at and being opened is looked at
// again; one that keeps changing is given up on.
constexpr int maxRetries = 8;

// Stepping through a directory needs no right to read it.
#ifdef O_PATH
constexpr int directoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
#endif

struct Directory {
    UniqueFd fd;
    struct stat st {};
};

// Opens the directory `name` relative to `at`, without following a link.
bool openDirectory(int at, const char* name, Directory& out) {
    UniqueFd fd(::openat(at, name, directoryFlags));
    if (fd.get() < 0 || ::fstat(fd.get(), &out.st) != 0) return false;
    out.fd = std::move(fd);
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A sticky directory that anyone may write to, such as /tmp: others may have
// planted entries in it under any name.
bool sharedSticky(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// An entry planted by someone else: in a shared sticky directory, owned
// neither by the user nor by the directory's owner.
bool planted(const struct stat& dir, const struct stat& entry) {
    return sharedSticky(dir) && entry.st_uid != ::geteuid() && entry.st_uid != dir.st_uid;
}

// The kernel's own interfaces: their files are settings and controls, never
// a place for a report, whatever size they claim.
bool onKernelFileSystem(int dirFd) {
#ifdef __linux__
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0) return true;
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
    for (const unsigned long magic : kernelFileSystems) {
        if (static_cast<unsigned long>(fs.f_type) == magic) return true;
    }
#else
    (void)dirFd;
#endif
    return false;
}

bool sameDevice(const struct stat& entry, const char* path) {
    struct stat known {};
    return ::stat(path, &known) == 0 && S_ISCHR(known.st_mode) && known.st_rdev == entry.st_rdev;
}

// /dev/null, or a terminal: the user's own (the controlling one, or one the
// program was started on) or any pseudo-terminal or console. Judged by the
// device number alone, before anything is opened.
bool acceptedDevice(const struct stat& entry) {
    if (sameDevice(entry, "/dev/null") || sameDevice(entry, "/dev/tty")) return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat own {};
        if (::isatty(fd) && ::fstat(fd, &own) == 0 && own.st_rdev == entry.st_rdev) return true;
    }
#ifdef __linux__
    // Pseudo-terminal slaves, and the virtual consoles tty0 to tty63.
    const unsigned kind = major(entry.st_rdev);
    if (kind >= 136 && kind <= 143) return true;
    if (kind == 4 && minor(entry.st_rdev) < 64) return true;
#endif
    return false;
}

void makeBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

enum class Verdict { empty, report, other, unreadable };

Verdict readVerdict(int fd) {
    char head[reportSignature.size()];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Verdict::unreadable;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) return Verdict::empty;
    if (got == sizeof head && std::memcmp(head, reportSignature.data(), got) == 0) {
        return Verdict::report;
    }
    return Verdict::other;
}

constexpr ReportTarget cannotOpen{ReportOpenResult::cannotOpen, -1, false};
constexpr ReportTarget willNotOverwrite{ReportOpenResult::willNotOverwrite, -1, false};
// nullopt: the entry changed while it was being opened; it is looked at again.
using Attempt = std::optional<ReportTarget>;
constexpr Attempt changed = std::nullopt;

Attempt openDevice(const Directory& dir, const char* name, const struct stat& entry) {
    if (!acceptedDevice(entry)) return willNotOverwrite;
    // O_NONBLOCK: a terminal line without carrier must not hang the start.
    UniqueFd fd(
        ::openat(dir.fd.get(), name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno == ELOOP ? changed : cannotOpen;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return cannotOpen;
    if (!sameFile(opened, entry) || opened.st_rdev != entry.st_rdev) return changed;
    makeBlocking(fd.get());
    return ReportTarget{ReportOpenResult::opened, fd.release(), false};
}

Attempt openRegular(const Directory& dir, const char* name, const struct stat& entry) {
    if (onKernelFileSystem(dir.fd.get())) return willNotOverwrite;
    // Read and emptied through one descriptor: the file judged is the file
    // emptied.
    UniqueFd fd(::openat(dir.fd.get(), name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP) return changed;
        if (errno != EACCES && errno != EPERM) return cannotOpen;
        // Writable but not readable: it cannot be judged, so it is kept.
        const UniqueFd writeOnly(
            ::openat(dir.fd.get(), name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        return writeOnly.get() >= 0 ? willNotOverwrite : cannotOpen;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return cannotOpen;
    if (!sameFile(opened, entry) || !S_ISREG(opened.st_mode)) return changed;
    switch (readVerdict(fd.get())) {
        case Verdict::empty:
            break;
        case Verdict::report:
            if (::ftruncate(fd.get(), 0) != 0) return cannotOpen;
            break;
        case Verdict::other:
        case Verdict::unreadable:
            return willNotOverwrite;
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return cannotOpen;
    return ReportTarget{ReportOpenResult::opened, fd.release(), true};
}

// The last step: `name` exists in `dir` and is not a link.
Attempt openExisting(const Directory& dir, const char* name, const struct stat& entry) {
    if (S_ISDIR(entry.st_mode)) return cannotOpen;
    if (planted(dir.st, entry)) return willNotOverwrite;
    if (S_ISREG(entry.st_mode)) return openRegular(dir, name, entry);
    if (S_ISCHR(entry.st_mode)) return openDevice(dir, name, entry);
    // Block devices, FIFOs, sockets.
    return willNotOverwrite;
}

// The text of the link `name`, read only if it is still the link looked at.
bool readLink(int dirFd, const char* name, const struct stat& link, std::string& text) {
    text.resize(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 255) + 1);
    for (;;) {
        const ssize_t n = ::readlinkat(dirFd, name, text.data(), text.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    struct stat again {};
    return ::fstatat(dirFd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(again, link) &&
           again.st_uid == link.st_uid && S_ISLNK(again.st_mode);
}

}  // namespace

ReportTarget openReportTarget(const char* path) {
    // What is still to be walked; a link's text takes the place of the link.
    std::string rest(path);
    if (rest.empty()) return cannotOpen;
    Directory dir;
    if (!openDirectory(AT_FDCWD, rest[0] == '/' ? "/" : ".", dir)) return cannotOpen;
    int links = 0;
    int retries = 0;
    std::size_t at = 0;
    std::string name;
    std::string target;
    for (;;) {
        while (at < rest.size() && rest[at] == '/')
            ++at;
        // The path ends at a directory ("/", "sub/", "."): not a report.
        if (at == rest.size()) return cannotOpen;
        std::size_t end = rest.find('/', at);
        if (end == std::string::npos) end = rest.size();
        name.assign(rest, at, end - at);
        std::size_t next = end;
        while (next < rest.size() && rest[next] == '/')
            ++next;
        const bool last = next == rest.size();
        const bool mustBeDirectory = !last || end != rest.size();

        if (name == ".") {
            at = end;
            continue;
        }
        if (name == "..") {
            Directory up;
            if (!openDirectory(dir.fd.get(), "..", up)) return cannotOpen;
            dir = std::move(up);
            at = end;
            continue;
        }
        struct stat entry {};
        if (::fstatat(dir.fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || mustBeDirectory) return cannotOpen;
            // Created here and nowhere else: O_EXCL follows no link.
            const int fd = ::openat(dir.fd.get(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd >= 0) return {ReportOpenResult::opened, fd, true};
            if (errno == EEXIST && ++retries < maxRetries) continue;
            return cannotOpen;
        }
        if (S_ISLNK(entry.st_mode)) {
            if (planted(dir.st, entry)) return last ? willNotOverwrite : cannotOpen;
            if (++links > maxLinks) return cannotOpen;
            if (!readLink(dir.fd.get(), name.c_str(), entry, target)) {
                if (++retries < maxRetries) continue;
                return cannotOpen;
            }
            if (target.empty()) return cannotOpen;
            if (target[0] == '/' && !openDirectory(AT_FDCWD, "/", dir)) return cannotOpen;
            rest = target + rest.substr(end);
            at = 0;
            continue;
        }
        if (mustBeDirectory) {
            if (!S_ISDIR(entry.st_mode)) return cannotOpen;
            Directory down;
            if (!openDirectory(dir.fd.get(), name.c_str(), down)) {
                if (errno == ELOOP && ++retries < maxRetries) continue;
                return cannotOpen;
            }
            if (!sameFile(down.st, entry)) {
                if (++retries < maxRetries) continue;
                return cannotOpen;
            }
            dir = std::move(down);
            at = end;
            continue;
        }
        if (const Attempt found = openExisting(dir, name.c_str(), entry)) return *found;
        if (++retries >= maxRetries) return cannotOpen;
    }
}

}  // namespace mirvo
