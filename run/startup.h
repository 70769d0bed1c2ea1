#pragma once

namespace mirvo {

// The entry point's work: checks the arguments and the descriptors free,
// opens the report and goes on with the run flow. A way out that is no
// failure ends the process with status 0; a failure with status 2 and its
// reason on standard error (platform/terminal/process.h).
[[noreturn]] void startUp(int argc, char** argv);

}  // namespace mirvo
