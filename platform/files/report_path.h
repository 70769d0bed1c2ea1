#pragma once
// Where the report may be written, decided before anything is written or
// emptied. The report's path is walked a component at a time from the working
// directory (or the root), each step relative to the directory reached. In a
// sticky directory that anyone may write to (such as /tmp), a symbolic link is
// followed only when it belongs to the user or to the directory's owner, and
// an existing entry that belongs to neither is refused, whatever the system's
// own protections say.
//
// Accepted: a new file (created exclusively in the directory reached, so
// nothing is followed at the last step unchecked), an existing regular file
// that is empty when read (its size is not trusted: kernel files say 0) or
// begins with the report's first line, /dev/null, or a terminal. Refused
// untouched: any other file, device, FIFO or socket, every file of the
// kernel's own file systems (procfs, sysfs and their kind), and the pipe or
// socket that a link of /proc/self/fd (where /dev/stdout and /dev/fd lead)
// names by no path. An entry is judged by its type before it is opened, so a
// device is never opened only to be looked at, and only a regular file is
// read.
//
// An old report is judged and kept open, not emptied: ReportFile empties it
// once the search is sure to start.

#include <string_view>

namespace mirvo {

enum class ReportOpenResult {
    opened,
    cannotOpen,        // could not be created or opened for writing
    willNotOverwrite,  // an existing file that is not ours to overwrite
};

// Why an existing file is not overwritten.
enum class KeptBecause {
    notAReport,  // a regular file that holds something else
    unreadable,  // it cannot be read, so it cannot be judged
    planted,     // in a shared sticky directory, another user's
    notAFile,    // a device, FIFO or socket, or a pipe or socket without a name
    kernelFile,  // a file of the kernel's own file systems
};

struct ReportTarget {
    ReportOpenResult result = ReportOpenResult::cannotOpen;
    int fd = -1;                                 // open for writing, blocking; -1 unless opened
    bool regular = false;                        // a regular file: it can be cut back
    bool oldReport = false;                      // a report of this program, still to be emptied
    int error = 0;                               // cannotOpen: the system's reason (an errno value)
    KeptBecause kept = KeptBecause::notAReport;  // willNotOverwrite: why
};

class FileSystem;

// Opens the report's path through `fs`.
ReportTarget openReportTarget(FileSystem& fs, const char* path);

// Whether `text`, read from a link of the kernel's own file systems, names
// an open pipe, socket or other object that has no path ("pipe:[4026]",
// "socket:[4027]", "anon_inode:[eventfd]", as /proc/self/fd/1 reads for
// a pipe): such a link leads nowhere a report could be written.
bool namesNoPath(std::string_view text);

}  // namespace mirvo
