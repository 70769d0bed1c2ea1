#pragma once
// The report: a text file of records written through a large buffer, every
// line feed stored as carriage return, line feed.
//
// Records are appended whole: a record is the text of one writeText or
// writeMatchLine, or parts given by writeTextPart (and startMatchLine) that
// the next writeText or endRecord completes. Whole records reach the file
// within about a second of being appended, so an end nothing can catch
// (SIGKILL, a power cut) loses at most that moment's records.
//
// A failed write (disk full, file-size limit, I/O error) or a failed close is
// remembered, and the file is cut back to the end of its last whole record
// that was written; after a failure nothing more is written.
//
// A file (or /dev/null) gets the records' bytes as they are: that is the
// report. A terminal is sent what it shows of them (text/terminal_text.h,
// laid out in lines): every byte of a name, an argument or a line that it
// would act on (an escape sequence, a bell, any other control, ill-formed
// UTF-8) arrives as '?', so the report can neither retitle the window nor
// move its cursor.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/files/file_identity.h"
#include "platform/files/report_path.h"
#include "platform/files/unique_fd.h"

namespace mirvo {

class FileSystem;

// Milliseconds of a clock that is cheap to read and never goes back; its
// resolution of a few milliseconds is plenty for flushing once a second.
std::int64_t coarseMilliseconds();

// Appends to `out` the bytes writeMatchLine(lineNumber, text) puts in the
// file: a record made on another thread, for writeRecords to write later.
void appendMatchRecord(std::string& out, std::int64_t lineNumber, std::string_view text);

class ReportFile {
  public:
    // `clock` is the clock flushIfDue reads (a test's own, in milliseconds
    // that never go back).
    explicit ReportFile(std::int64_t (*clock)() = coarseMilliseconds) : clock_(clock) {}
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Opens the report at `path` through `fs` as openReportTarget
    // (report_path.h) allows, and writes it through `fs` (which outlives it):
    // a new file, an empty one, an old report, /dev/null or a terminal.
    // Anything else is left untouched. An old report keeps its contents
    // until clear(). After a refusal, openError() or keptBecause() says why.
    ReportOpenResult open(FileSystem& fs, const char* path);
    int openError() const { return openError_; }
    KeptBecause keptBecause() const { return keptBecause_; }

    // Empties an old report that open() kept: called once the search is
    // sure to start, before its first record. A failure counts as a failed
    // write.
    void clear();

    // A whole record: the text as it stands, each line feed written as CR LF.
    void writeText(std::string_view text);
    // A whole record: the number right-aligned in six columns, a blank, then
    // the text (which brings its own line feed, if any).
    void writeMatchLine(std::int64_t lineNumber, std::string_view text);

    // Whole records made with appendMatchRecord, back to back in `bytes`:
    // record i ends `ends[i]` bytes into it.
    void writeRecords(std::string_view bytes, std::span<const std::uint32_t> ends);

    // A record in parts: the number field of a match line, then text, until
    // endRecord() or the next writeText completes it.
    void startMatchLine(std::int64_t lineNumber);
    void writeTextPart(std::string_view text);
    void endRecord();

    // Writes the whole records buffered when about a second has passed since
    // the last write: cheap enough to call for every entry of a walk.
    void flushIfDue();
    // Tests: the clock flushIfDue reads from now on.
    void setClock(std::int64_t (*clock)()) { clock_ = clock; }

    // Writes every whole record buffered; a record left unfinished is cut off,
    // also where part of it already reached the file. For the ends of a run
    // (close, a signal, running out of memory): it allocates nothing, and
    // afterwards only close() is meant to follow.
    void flush();

    // At the run's end, before close(): writes every whole record, then asks
    // whether anyone can still read them. A regular file removed while the
    // run went on, with no name left, or whose file system was unmounted,
    // counts as a failed write (ENOENT). It may allocate, unlike close().
    void checkItsFile();

    // Flushes and closes; returns false when any write or the close failed.
    // Allocates nothing.
    bool close();

    bool isOpen() const { return fd_.valid(); }
    bool failed() const { return failed_; }
    // The system's reason for the first failed write or close (an errno value).
    int writeError() const { return writeError_; }
    // Which file the report is (when it is open).
    FileIdentity identity() const { return identity_; }
    // Whether standard output is open on the report's own file, a regular
    // one (`mirvo ... found.txt > found.txt`): what else is written there
    // would go over the report's records.
    bool isStandardOutput() const;
    // The report is a terminal, sent what it shows of the records.
    bool onTerminal() const { return terminal_; }

  private:
    void append(const char* data, std::size_t size);
    // The record appended last is whole.
    void markRecordEnd();
    void appendText(std::string_view text);
    // Writes the buffer out; a failure cuts the file back to its last whole
    // record that reached it.
    void writeBuffer();
    // Writes out the buffer's first `count` bytes (all of it, or its whole
    // records); the rest moves to the buffer's start.
    void writeOut(std::size_t count);
    // On a terminal: rewrites the buffer's first `count` bytes in place as
    // the terminal is sent them, each record on its own, and returns how
    // many they make; `waiting` says how many of the last of them (the start
    // of a character, or a carriage return, cut off where a record goes out
    // in pieces) wait for the rest of their record.
    std::size_t showOnTerminal(std::size_t count, std::size_t& waiting);
    void failAfter(std::size_t writtenOfBuffer, int error);
    // Cuts the file back to the end of its last whole record.
    void cutBack();

    FileSystem* fs_ = nullptr;  // set by open()
    std::int64_t (*clock_)();
    UniqueFd fd_;
    bool regular_ = false;   // can be cut back with ftruncate
    bool terminal_ = false;  // sent what it shows of the records
    bool failed_ = false;
    bool oldReport_ = false;  // its old contents wait for clear()
    int writeError_ = 0;
    int openError_ = 0;
    KeptBecause keptBecause_ = KeptBecause::notAReport;
    FileIdentity identity_;

    static constexpr std::size_t capacity_ = 64 * 1024;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    // Where the buffer's whole records end, in order; when it is full the
    // buffer is written out early.
    static constexpr std::size_t maxEnds_ = 4096;
    std::unique_ptr<std::uint32_t[]> ends_;
    std::size_t endCount_ = 0;

    std::uint64_t written_ = 0;       // bytes that reached the file
    std::uint64_t wholeWritten_ = 0;  // of those, the whole records
    std::int64_t lastWriteTime_ = 0;  // coarse milliseconds
};

}  // namespace mirvo
