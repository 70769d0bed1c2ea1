#pragma once
// Descriptors a test's child process inherits.

namespace mirvo::test {

// Closes every descriptor from 3 up, so a child starts as from a shell that
// passed on the standard three only, whatever the test runner inherited (a
// terminal multiplexer's, `3>/dev/null`, `time -o FILE`). Async-signal-safe:
// for a child between fork and exec.
void closeInheritedDescriptors();

}  // namespace mirvo::test
