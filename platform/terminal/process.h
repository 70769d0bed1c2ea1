#pragma once

namespace mirvo {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens can land on one of them.
void openClosedStandardDescriptors();

// Every way out of the program: the terminal is left as the header of
// terminal.h says, and the process ends with status 0.
[[noreturn]] void endProcess();

}  // namespace mirvo
