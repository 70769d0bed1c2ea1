#pragma once
// A file opened for scanning: read-only, without following a link, without
// blocking, without becoming a controlling terminal, and only when it is a
// regular file of the file system its directory lies on, checked on its
// descriptor before it is read. The report is known by what it is without
// opening it: by the inode its listing gave, where that is the file's own,
// else by a look at the entry, after which what is not a plain file there
// (a pipe or device swapped in since it was listed, a file of another file
// system mounted on the entry) is never opened. A file that fails a check
// is a file that cannot be opened. It is read to its real end in blocks of
// up to inputBlockSize, whatever its listed size said.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/files/file_batch.h"
#include "platform/files/file_identity.h"
#include "platform/files/report_file.h"
#include "platform/files/unique_fd.h"

namespace mirvo {

class FileSystem;

// A regular file opened for scanning: fd holds nothing when it could not be
// opened, is no plain file of its directory's file system, or is the report.
struct ScanFile {
    UniqueFd fd;
    FileIdentity identity;
    std::uint64_t size = 0;           // the size it had at opening
    bool shortOfDescriptors = false;  // not opened for want of descriptors
    bool isReport = false;            // the report: not opened, never scanned
};

// Where a file to scan was listed: its directory, open, and that directory's
// device; and the report, if one is open, which is never scanned.
struct ScanPlace {
    int directory = -1;
    std::uint64_t device = 0;
    std::optional<FileIdentity> report;
    // The file's inode where its listing tells it for certain (nothing is
    // mounted in the directory): no look is needed before it is opened. 0:
    // it is looked at first.
    std::uint64_t inode = 0;
};

// Opens the file `name` listed in `place` as InputFile opens the files it
// scans (the walk's workers open their files with it).
ScanFile openForScanning(FileSystem& fs, const ScanPlace& place, const char* name);

// Whether the file can be opened ahead of its turn, with others
// (FileBatch::openForScanning): its listing gave its own inode, and that is
// not the report's. Else openForScanning looks at it before it opens it, or
// knows it for the report without opening it.
bool opensWithOthers(const ScanPlace& place);
// What openForScanning makes of such a file opened with others: `fd`, or
// the `error` its open failed with.
ScanFile checkedForScanning(FileSystem& fs, const ScanPlace& place, UniqueFd fd, int error);

// Size of the blocks that InputFile::read returns at most, unless its reader
// asks for smaller ones.
inline constexpr std::size_t inputBlockSize = 64 * 1024;
// What a block buffer holds past its block: the searches read a little past
// a block's end.
inline constexpr std::size_t inputBlockSlack = 64;

// Who reads an input file, and into what.
struct FileReader {
    // blockSize + inputBlockSlack bytes, the reader's own while it reads.
    char* block;
    // The walk's own thread: between blocks the screen repaints, signals act
    // and the walk's chores run (keep_alive.h), and an interrupted read acts
    // on the interruption before it is tried again. A worker's thread tries
    // an interrupted read again and calls nothing else.
    bool walkThread;
    // The walk reads for a worker (the file at the head of its order is
    // another): between blocks it also takes back the files the workers
    // scanned meanwhile (keepListingAlive).
    bool helpsWorkers = false;
    // Called with `context` once the file's first block was asked for in
    // memory only: `waited` when it was not there and reading it waits on
    // storage (null: the reader does not ask).
    void (*firstBlock)(void* context, bool waited) = nullptr;
    void* context = nullptr;
    // The most one read asks for (a thread that mostly waits on storage
    // reads in smaller blocks and holds less memory).
    std::size_t blockSize = inputBlockSize;
    // Closes the file once read, with the thread's others (null: the file
    // closes as it goes).
    FileBatch* closer = nullptr;
};

// Most files are smaller than a block: a read that returns less than it
// asked for and brings the file to the size it had at opening is its end,
// and saves a second read only to learn so. A file that grew, or one that
// gives no size (as some special files do), is read on to the read that
// returns nothing.
inline bool readReachesEnd(std::size_t got, std::size_t asked, std::uint64_t bytesRead,
                           std::uint64_t sizeAtOpening) {
    return got < asked && bytesRead == sizeAtOpening;
}

class InputFile {
  public:
    // Each opens and reads its file through `fs`, which outlives it.
    // Opens the file `name` listed in `place` (none when its directory is
    // negative). Short of descriptors, it has the program give back its own
    // and tries once more.
    InputFile(FileSystem& fs, const ScanPlace& place, const char* name);
    // Opens by path (tests, tools).
    InputFile(FileSystem& fs, std::string_view path);
    // Takes over a file the caller opened with openForScanning (a worker, or
    // the walk lending it a hand), to be read by `reader`. The two above are
    // read on the walk's thread, into a block they share.
    InputFile(FileSystem& fs, ScanFile&& file, const FileReader& reader);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Before the first read: the first block is asked for in memory only,
    // and `firstBlock` told what was found (FileReader::firstBlock).
    void askFirstBlock(void (*firstBlock)(void* context, bool waited), void* context) {
        reader_.firstBlock = firstBlock;
        reader_.context = context;
    }

    // The file closes through `closer` once read (null: as it goes).
    void closeWith(FileBatch* closer) { reader_.closer = closer; }

    bool isOpen() const { return fd_.valid(); }
    // The report, recognised without opening it.
    bool isReport() const { return isReport_; }
    // A read failed: the file ended there, and the line being read is lost.
    bool readFailed() const { return readFailed_; }
    // Some of the file went unread: a read failed (readFailed), or a read
    // of a long line again (readAgain), whose record was cut short there.
    bool partlyUnread() const { return readFailed_ || readAgainFailed_; }
    FileIdentity identity() const { return identity_; }

    // The next block of raw bytes, in the reader's block and valid until the
    // next read; the caller may change it in place. Zero size at the end of
    // the file or after a read error. On the walk's thread it keeps the
    // program alive between blocks (FileReader).
    struct Block {
        char* data;
        std::size_t size;
    };
    Block read();
    // The last read reached the end of the file: the next one gives nothing.
    bool atEnd() const { return atEnd_; }

    // Raw bytes from `offset` on, read again into `buffer`: for a line too
    // long to have been kept. Returns the bytes read, 0 at the end of the
    // file or when it cannot be read again. Lets the screen repaint, but acts
    // on no signal: it is called in the middle of a report record.
    std::size_t readAgain(std::uint64_t offset, char* buffer, std::size_t size);

  private:
    void adopt(ScanFile&& file);

    FileSystem& fs_;
    FileReader reader_;
    // Kept open to the end of the scan, for reading long lines again.
    UniqueFd fd_;
    FileIdentity identity_;
    std::uint64_t listedSize_ = 0;  // the size fstat gave at opening
    std::uint64_t bytesRead_ = 0;
    std::size_t blocksRead_ = 0;
    bool atEnd_ = false;  // the last read reached the end: no need to read again
    bool readFailed_ = false;
    bool readAgainFailed_ = false;
    bool isReport_ = false;
};

}  // namespace mirvo
