#pragma once

#include <string>
#include <string_view>

namespace mirvo {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens can land on one of them.
void openClosedStandardDescriptors();

// How many descriptors can still be opened: the numbers below the soft limit
// on open files that are free, counted up to `enough` at most.
long freeDescriptors(long enough);
// The soft limit on open files; -1 when there is none.
long long descriptorLimit();

// The status of a run that failed: a refusal, a report that could not be
// opened or written, a working directory that cannot be read.
inline constexpr int failureStatus = 2;

// A way out of the program that is no failure: the terminal is left as the
// header of terminal.h says, and the process ends with status 0.
[[noreturn]] void endProcess();

// A failure: the terminal is left as at every end, then one line goes to
// standard error, "mirvo: " and the reason, and the process ends with
// status 2.
[[noreturn]] void endProcessFailed(std::string_view reason);

// Writes plain text to standard output, as a line-oriented tool does (the
// answer to --version).
void writeStandardOutput(std::string_view text);

// "name: reason" for a line on standard error, the name as typed where it is
// well-formed UTF-8 of printable characters: a control (C0, DEL, or C1, the
// start of an escape sequence to some terminals) and each byte of no
// well-formed sequence shows as '?' (text/terminal_text.h, on one line), so
// that a name can neither move the cursor, ring the bell nor start an escape
// sequence there.
std::string nameAndReason(std::string_view name, std::string_view reason);

// The system's text for an errno value ("No such file or directory").
const char* systemReason(int error);

}  // namespace mirvo
