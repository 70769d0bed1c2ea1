#pragma once

namespace mirvo {

class FileSystem;

// The entry point's work: checks the arguments and the descriptors free,
// opens the report and goes on with the run flow. A way out that is no
// failure ends the process with status 0; a failure with status 2 and its
// reason on standard error (platform/terminal/process.h). Every file and
// directory is reached through `fs`, which lives to the process's end.
[[noreturn]] void startUp(int argc, char** argv, FileSystem& fs);

}  // namespace mirvo
