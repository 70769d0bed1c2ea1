#include "platform/files/report_path.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/file_system.h"
#include "platform/files/unique_fd.h"

namespace mirvo {
namespace {

constexpr std::string_view reportSignature = "SEARCHING FOR : \"";
// As many links as the system itself would follow in one path.
constexpr int maxLinks = 40;
// An entry that changes between being looked at and being opened is looked at
// again; one that keeps changing is given up on.
constexpr int maxRetries = 8;

struct Directory {
    UniqueFd fd;
    FileStatus st;
};

// Opens the directory `name` relative to `at` to step through it, without
// following a link.
bool openDirectory(FileSystem& fs, int at, const char* name, Directory& out) {
    FileStatus status;
    UniqueFd fd = fs.openDirectory(at, name, DirectoryUse::stepping, status);
    if (!fd.valid()) return false;
    out.fd = std::move(fd);
    out.st = status;
    return true;
}

bool sameFile(const FileStatus& a, const FileStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

// A sticky directory that anyone may write to, such as /tmp: others may have
// planted entries in it under any name.
bool sharedSticky(const FileStatus& dir) {
    return (dir.permissions & stickyPermission) != 0 &&
           (dir.permissions & othersWritePermission) != 0;
}

// An entry planted by someone else: in a shared sticky directory, owned
// neither by the user nor by the directory's owner.
bool planted(const FileStatus& dir, const FileStatus& entry) {
    return sharedSticky(dir) && entry.owner != ::geteuid() && entry.owner != dir.owner;
}

enum class Verdict { empty, report, other, unreadable };

Verdict readVerdict(FileSystem& fs, int fd) {
    char head[reportSignature.size()];
    std::size_t got = 0;
    while (got < sizeof head) {
        const std::ptrdiff_t n = fs.read(fd, head + got, sizeof head - got);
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

// Refusals, with the system's reason or the reason a file is kept.
ReportTarget cannotOpen(int error) {
    ReportTarget target;
    target.error = error != 0 ? error : EIO;
    return target;
}
ReportTarget cannotOpenNow() {
    return cannotOpen(errno);
}
ReportTarget willNotOverwrite(KeptBecause why) {
    ReportTarget target;
    target.result = ReportOpenResult::willNotOverwrite;
    target.kept = why;
    return target;
}
// nullopt: the entry changed while it was being opened; it is looked at again.
using Attempt = std::optional<ReportTarget>;
constexpr Attempt changed = std::nullopt;

Attempt openDevice(FileSystem& fs, const Directory& dir, const char* name,
                   const FileStatus& entry) {
    // Judged by its device number alone, before anything is opened.
    if (!fs.nullOrTerminal(entry)) return willNotOverwrite(KeptBecause::notAFile);
    UniqueFd fd = fs.openReport(dir.fd.get(), name, ReportAccess::device);
    if (!fd.valid()) return errno == ELOOP ? changed : cannotOpenNow();
    FileStatus opened;
    if (!fs.status(fd.get(), opened)) return cannotOpenNow();
    if (!sameFile(opened, entry) || opened.specialDevice != entry.specialDevice) return changed;
    return ReportTarget{ReportOpenResult::opened, fd.release(), false};
}

Attempt openRegular(FileSystem& fs, const Directory& dir, const char* name,
                    const FileStatus& entry) {
    // The kernel's own interfaces: their files are settings and controls,
    // never a place for a report, whatever size they claim.
    if (fs.onKernelFileSystem(dir.fd.get())) return willNotOverwrite(KeptBecause::kernelFile);
    // Read and later emptied through one descriptor: the file judged is the
    // file emptied.
    UniqueFd fd = fs.openReport(dir.fd.get(), name, ReportAccess::readWrite);
    if (!fd.valid()) {
        if (errno == ELOOP) return changed;
        const int error = errno;
        if (error != EACCES && error != EPERM) return cannotOpen(error);
        // Writable but not readable: it cannot be judged, so it is kept.
        const UniqueFd writeOnly = fs.openReport(dir.fd.get(), name, ReportAccess::writeOnly);
        return writeOnly.valid() ? willNotOverwrite(KeptBecause::unreadable) : cannotOpen(error);
    }
    FileStatus opened;
    if (!fs.status(fd.get(), opened)) return cannotOpenNow();
    if (!sameFile(opened, entry) || opened.kind != FileKind::regular) return changed;
    bool oldReport = false;
    switch (readVerdict(fs, fd.get())) {
        case Verdict::empty:
            break;
        case Verdict::report:
            oldReport = true;
            break;
        case Verdict::other:
            return willNotOverwrite(KeptBecause::notAReport);
        case Verdict::unreadable:
            return willNotOverwrite(KeptBecause::unreadable);
    }
    if (!fs.rewind(fd.get())) return cannotOpenNow();
    ReportTarget target;
    target.result = ReportOpenResult::opened;
    target.fd = fd.release();
    target.regular = true;
    target.oldReport = oldReport;
    return target;
}

// The last step: `name` exists in `dir` and is not a link.
Attempt openExisting(FileSystem& fs, const Directory& dir, const char* name,
                     const FileStatus& entry) {
    if (entry.kind == FileKind::directory) return cannotOpen(EISDIR);
    if (planted(dir.st, entry)) return willNotOverwrite(KeptBecause::planted);
    if (entry.kind == FileKind::regular) return openRegular(fs, dir, name, entry);
    if (entry.kind == FileKind::characterDevice) return openDevice(fs, dir, name, entry);
    // Block devices, FIFOs, sockets.
    return willNotOverwrite(KeptBecause::notAFile);
}

// The text of the link `name`, read only if it is still the link looked at.
bool readLink(FileSystem& fs, int dirFd, const char* name, const FileStatus& link,
              std::string& text) {
    if (!fs.readLink(dirFd, name, text)) return false;
    FileStatus again;
    return fs.lookAt(dirFd, name, again) && sameFile(again, link) && again.owner == link.owner &&
           again.kind == FileKind::link;
}

}  // namespace

bool namesNoPath(std::string_view text) {
    if (text.starts_with("anon_inode:")) return true;
    // A kind and an inode number: "pipe:[4026]", "socket:[4027]", "net:[4026531840]".
    const std::size_t open = text.find(":[");
    if (open == 0 || open == std::string_view::npos || !text.ends_with(']')) return false;
    const std::string_view kind = text.substr(0, open);
    const std::string_view number = text.substr(open + 2, text.size() - open - 3);
    const auto isKindChar = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    return !number.empty() && std::ranges::all_of(kind, isKindChar) &&
           std::ranges::all_of(number, isDigit);
}

ReportTarget openReportTarget(FileSystem& fs, const char* path) {
    // What is still to be walked; a link's text takes the place of the link.
    std::string rest(path);
    if (rest.empty()) return cannotOpen(ENOENT);
    Directory dir;
    if (!openDirectory(fs, workingDirectoryFd, rest[0] == '/' ? "/" : ".", dir))
        return cannotOpenNow();
    int links = 0;
    int retries = 0;
    std::size_t at = 0;
    std::string name;
    std::string target;
    for (;;) {
        while (at < rest.size() && rest[at] == '/')
            ++at;
        // The path ends at a directory ("/", "sub/", "."): not a report.
        if (at == rest.size()) return cannotOpen(EISDIR);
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
            if (!openDirectory(fs, dir.fd.get(), "..", up)) return cannotOpenNow();
            dir = std::move(up);
            at = end;
            continue;
        }
        FileStatus entry;
        if (!fs.lookAt(dir.fd.get(), name.c_str(), entry)) {
            if (errno != ENOENT || mustBeDirectory) return cannotOpenNow();
            // Created here and nowhere else: an exclusive creation follows no link.
            UniqueFd fd = fs.createReport(dir.fd.get(), name.c_str());
            if (fd.valid()) {
                ReportTarget created;
                created.result = ReportOpenResult::opened;
                created.fd = fd.release();
                created.regular = true;
                return created;
            }
            if (errno == EEXIST && ++retries < maxRetries) continue;
            return cannotOpenNow();
        }
        if (entry.kind == FileKind::link) {
            // Refused as the kernel's protected_symlinks refuses it.
            if (planted(dir.st, entry))
                return last ? willNotOverwrite(KeptBecause::planted) : cannotOpen(EACCES);
            if (++links > maxLinks) return cannotOpen(ELOOP);
            if (!readLink(fs, dir.fd.get(), name.c_str(), entry, target)) {
                if (++retries < maxRetries) continue;
                return cannotOpenNow();
            }
            if (target.empty()) return cannotOpen(ENOENT);
            // /proc/self/fd/1 of a pipe: the kernel follows such a link to
            // the pipe itself, but its text is no path to walk.
            if (namesNoPath(target) && fs.onKernelFileSystem(dir.fd.get()))
                return last ? willNotOverwrite(KeptBecause::notAFile) : cannotOpen(ENOTDIR);
            // /proc/self/fd/3 of a file removed since (or of a memfd, which
            // never had a name): its text is the old path with " (deleted)"
            // after it, where a file of that name would be made. A file
            // truly named so is walked to as any other.
            FileStatus named;
            if (target.ends_with(" (deleted)") && fs.onKernelFileSystem(dir.fd.get()) &&
                !fs.lookAtPath(target, named))
                return cannotOpen(ENOENT);
            if (target[0] == '/' && !openDirectory(fs, workingDirectoryFd, "/", dir))
                return cannotOpenNow();
            rest = target + rest.substr(end);
            at = 0;
            continue;
        }
        if (mustBeDirectory) {
            if (entry.kind != FileKind::directory) return cannotOpen(ENOTDIR);
            Directory down;
            if (!openDirectory(fs, dir.fd.get(), name.c_str(), down)) {
                if (errno == ELOOP && ++retries < maxRetries) continue;
                return cannotOpenNow();
            }
            if (!sameFile(down.st, entry)) {
                if (++retries < maxRetries) continue;
                return cannotOpen(EAGAIN);
            }
            dir = std::move(down);
            at = end;
            continue;
        }
        if (const Attempt found = openExisting(fs, dir, name.c_str(), entry)) return *found;
        if (++retries >= maxRetries) return cannotOpen(EAGAIN);
    }
}

}  // namespace mirvo
