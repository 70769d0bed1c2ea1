#pragma once
// The report: a text file written through a large buffer, every line feed
// stored as carriage return, line feed. A failed write (disk full, I/O error)
// or a failed close is remembered; after one, nothing more is written.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirvo {

// Which file an open descriptor is, to recognise the report under another name.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class ReportOpenResult {
    opened,
    cannotOpen,        // could not be created or opened for writing
    willNotOverwrite,  // an existing file that is neither empty nor a report
};

class ReportFile {
  public:
    ReportFile() = default;
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Creates the report, or empties an existing one when it is empty already
    // (or a device such as /dev/null) or is a report of this program (it
    // begins with `SEARCHING FOR : "`). Any other existing file is left
    // untouched.
    ReportOpenResult open(const char* path);

    // Text as it stands, each line feed written as CR LF.
    void writeText(std::string_view text);
    // The match line: the number right-aligned in six columns, a blank, then
    // the text (which brings its own line feed, if any).
    void writeMatchLine(std::int64_t lineNumber, std::string_view text);

    // Flushes and closes; returns false when any write or the close failed.
    bool close();

    bool isOpen() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    bool isReport(const FileIdentity& file) const { return isOpen() && file == identity_; }

    // Writes what is buffered. Everything buffered is whole records, since
    // records are only ever appended whole between checks for signals.
    void flush();

  private:
    void append(const char* data, std::size_t size);

    int fd_ = -1;
    bool failed_ = false;
    FileIdentity identity_;
    std::size_t used_ = 0;
    static constexpr std::size_t capacity_ = 64 * 1024;
    char* buffer_ = nullptr;
};

}  // namespace mirvo
