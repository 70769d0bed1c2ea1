#pragma once

namespace mirvo {

// The entry point's work: checks the arguments, creates the report and goes
// on with the run flow. Every way out ends the process with status 0.
[[noreturn]] void startUp(int argc, char** argv);

}  // namespace mirvo
