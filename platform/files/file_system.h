#pragma once
// The file system as the files part sees it. Every call the files part makes
// to the system about files and directories (listing, opening, looking at,
// reading, writing the report, cutting it back) goes through one FileSystem:
// the POSIX one (platform/files/posix/) in the program, and in tests one that
// wraps it and makes faults on purpose (a write that fails, an open refused,
// an entry changed after it was listed), so that the program's answer to a
// fault is tested without privileges.
//
// Descriptors come back in their owner, UniqueFd. A call that fails returns
// an invalid descriptor, false or -1, and leaves the reason in errno, as the
// system calls do. No call follows a link unless it says so. An interrupted
// open is tried again inside; an interrupted read or write returns -1 with
// EINTR, for the caller to act on the interruption.
//
// It is passed along, never found: the run hands the system's own to the
// report and the walk, and a test hands them its twin.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_batch.h"
#include "platform/files/unique_fd.h"

namespace mirvo {

class WorkerThread;

// Stands for the working directory where a call takes an open directory.
inline constexpr int workingDirectoryFd = -100;

enum class FileKind {
    regular,
    directory,
    link,
    characterDevice,
    blockDevice,
    fifo,
    socket,
    unknown,  // a listing that does not say
};

// What a file is, as a look at it finds it.
struct FileStatus {
    FileKind kind = FileKind::unknown;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t specialDevice = 0;  // of a device node: the device it stands for
    std::uint32_t owner = 0;          // user id
    std::uint32_t permissions = 0;    // the mode's permission bits (07777)
    std::uint64_t links = 1;          // names it has (0: removed, still open)
};

inline constexpr std::uint32_t stickyPermission = 01000;
inline constexpr std::uint32_t othersWritePermission = 0002;

// A place where a file system is mounted.
struct MountPoint {
    std::string path;
    std::uint64_t device = 0;    // of the file system mounted there
    std::uint64_t onDevice = 0;  // of the one it is mounted on; 0: unknown
};

// How a directory is opened: to list it (it must be readable), or only to
// step through it and ask what it is (no right to read it needed).
enum class DirectoryUse { listing, stepping };

// How an existing entry is opened to receive the report.
enum class ReportAccess {
    readWrite,  // to read its beginning and empty it through one descriptor
    writeOnly,  // a file that may be written but not read
    device,     // a character device: opened without waiting for a line
};

// Called for each entry of a directory being listed.
class DirectoryVisitor {
  public:
    // `kind` and `inode` as the listing gives them: kind unknown where the
    // file system does not say; the inode is the entry's own only on a file
    // system that lists exactly (below) and where nothing is mounted on the
    // entry. `name` is valid during the call only, and ends in a NUL byte, so
    // name.data() may be passed on as a C string.
    virtual void entry(std::string_view name, FileKind kind, std::uint64_t inode) = 0;

  protected:
    ~DirectoryVisitor() = default;
};

// Every call is pure, and ForwardingFileSystem (forwarding_file_system.h)
// passes each on: a call added here is added there too.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // --- Directories.

    // Opens `name` in the open directory `parent` as a directory, without
    // following a link; `status` gets what it is. Invalid when it cannot be
    // opened or is no directory.
    virtual UniqueFd openDirectory(int parent, const char* name, DirectoryUse use,
                                   FileStatus& status) = 0;
    // Opens the directory at `path` for listing, a path of any length (one
    // beyond the system's limit is followed a directory at a time); the last
    // step follows no link.
    virtual UniqueFd openDirectoryByPath(std::string_view path, FileStatus& status) = 0;
    // One read of the listing of the open directory `directory`: from its
    // start when `fromStart`, else on from where the last read ended. Calls
    // `visitor` for each entry the read gives, in the order the system lists
    // them ("." and ".." included), and returns how many it gave: 0 only at
    // the listing's end, -1 when the read fails (errno says why). A read may
    // give fewer entries than would fit, as one cut short by a signal does:
    // that is no end. The descriptor stays the caller's.
    virtual std::ptrdiff_t readListing(int directory, bool fromStart,
                                       DirectoryVisitor& visitor) = 0;
    // Whether the open directory lies on a file system that lists exactly:
    // each entry comes with the inode a look at it finds (unless something
    // is mounted on it).
    // The local disk and memory file systems do (ext2/3/4, XFS, Btrfs,
    // tmpfs); network, FUSE and overlay file systems need not.
    virtual bool listsExactly(int directory) = 0;
    // Where file systems are mounted, as this process sees them; nothing
    // when that cannot be told.
    virtual std::optional<std::vector<MountPoint>> mountPoints() = 0;
    // The working directory's absolute path, of any length; nothing when it
    // cannot be read (it was deleted, or a directory above it cannot be
    // searched).
    virtual std::optional<std::string> workingDirectory() = 0;

    // --- Looking at files.

    // What `name` in the open directory `directory` is, the entry itself
    // when it is a link.
    virtual bool lookAt(int directory, const char* name, FileStatus& status) = 0;
    // What the path names, links followed: to ask a path's device and inode.
    // A path of any length.
    virtual bool lookAtPath(std::string_view path, FileStatus& status) = 0;
    // What the open descriptor `fd` is.
    virtual bool status(int fd, FileStatus& status) = 0;
    // Whether the open descriptor `fd` is a terminal (a file never is).
    virtual bool isTerminal(int fd) = 0;
    // The text of the link `name` in `directory`.
    virtual bool readLink(int directory, const char* name, std::string& text) = 0;
    // Whether the open directory lies on one of the kernel's own file systems
    // (procfs, sysfs and their kind), whose files are settings and controls;
    // true also when that cannot be told.
    virtual bool onKernelFileSystem(int directory) = 0;
    // Whether every file in the open directory shows the directory's device
    // unless another file system is mounted on it. Not so on an overlay file
    // system, whose files show the devices of the layers they lie in.
    virtual bool filesShowTheirDirectorysDevice(int directory) = 0;
    // Whether the entry `name` of the open directory `directory` is where
    // something is mounted (a file system, or a file bind-mounted over it);
    // false where the system cannot tell.
    virtual bool isMountRoot(int directory, const char* name) = 0;
    // Whether the file open as `fd` lies on a file system no longer mounted
    // anywhere this process sees (unmounted lazily while open); false where
    // the system cannot tell.
    virtual bool isUnmounted(int fd) = 0;
    // Whether the character device `device` is the null device or a terminal
    // (the user's own, any pseudo-terminal or a console), told by its device
    // number alone, without opening it.
    virtual bool nullOrTerminal(const FileStatus& device) = 0;

    // --- Files to scan.

    // Opens `name` in the open directory `directory` read-only, without
    // following a link, without waiting (a pipe does not block) and without
    // becoming a controlling terminal. Any kind of file may come back: the
    // caller checks it.
    virtual UniqueFd openForScanning(int directory, const char* name) = 0;
    // The same by a path of any length.
    virtual UniqueFd openForScanningByPath(std::string_view path) = 0;
    // Up to `size` bytes from where the descriptor stands; 0 at the end.
    virtual std::ptrdiff_t read(int fd, char* buffer, std::size_t size) = 0;
    // The same, but only what is in memory: -1 with EAGAIN, nothing read,
    // when the read would wait on storage. Where the system cannot tell, or
    // refuses to, a plain read.
    virtual std::ptrdiff_t readIfInMemory(int fd, char* buffer, std::size_t size) = 0;
    // Up to `size` bytes from `offset`, the descriptor's position unchanged.
    virtual std::ptrdiff_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) = 0;

    // --- The report.

    // Creates `name` in `directory` for writing, only if it does not exist
    // (nothing is followed).
    virtual UniqueFd createReport(int directory, const char* name) = 0;
    // Opens the existing `name` in `directory` for writing, without
    // following a link or becoming a controlling terminal; a device is left
    // blocking once open.
    virtual UniqueFd openReport(int directory, const char* name, ReportAccess access) = 0;
    // Writes up to `size` bytes; returns how many were written.
    virtual std::ptrdiff_t write(int fd, const char* data, std::size_t size) = 0;
    // Cuts the file back (or extends it) to `size` bytes.
    virtual bool truncate(int fd, std::uint64_t size) = 0;
    // Moves the descriptor to the file's start.
    virtual bool rewind(int fd) = 0;
    // Closes the descriptor; false when the close reports an error (a write
    // that failed late, as on a network file system). The descriptor is
    // gone either way.
    virtual bool close(UniqueFd fd) = 0;

    // A batch for the files one thread opens for scanning and reads
    // (file_batch.h): where the system can make many opens or closes in one
    // call, it opens up to `together` files in one, keeps up to `together`
    // waiting to be closed, and holds one descriptor more of its own; else
    // (or with `together` under 2) it opens and closes each file alone and
    // holds nothing. Used by one thread at a time.
    virtual std::unique_ptr<FileBatch> fileBatch(std::size_t together) = 0;

    // --- Descriptors.

    // A second descriptor of the same open file (sharing its position), closed
    // on exec; invalid when none can be made.
    virtual UniqueFd duplicate(int fd) = 0;
    // Makes room in the process's table of descriptors for `count` at once
    // (within the limit), before threads start: a table that grows while
    // threads share it holds every thread that opens or closes meanwhile
    // (measured: 10 ms on a virtual machine, in a search of 80 ms).
    virtual void makeRoomForDescriptors(std::size_t count) = 0;

    // --- Threads.

    // Starts `body` on `thread`, a thread that works for the walk; false
    // when the system will not start one (a thread or memory limit).
    virtual bool startThread(WorkerThread& thread, std::function<void()> body) = 0;
};

// Calls `visitor` for every entry of the open directory `directory`, from its
// start, reading on to the read that gives none. False when a read fails,
// whatever entries came before it: the listing is not whole.
bool listDirectory(FileSystem& fs, int directory, DirectoryVisitor& visitor);

// The system's own file system.
FileSystem& posixFileSystem();

}  // namespace mirvo
