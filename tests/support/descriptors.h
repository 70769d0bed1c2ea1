#pragma once
// Descriptors a test's child process inherits.

#include <functional>

namespace mirvo::test {

// Closes every descriptor from 3 up, so a child starts as from a shell that
// passed on the standard three only, whatever the test runner inherited (a
// terminal multiplexer's, `3>/dev/null`, `time -o FILE`). Async-signal-safe:
// for a child between fork and exec.
void closeInheritedDescriptors();

// Runs `body` in a child process under a limit of `files` open descriptors,
// with only the standard three open however the tests were started;
// failures inside end the child with status 1 and fail the test.
void withDescriptorLimit(unsigned long files, const std::function<void()>& body);

}  // namespace mirvo::test
