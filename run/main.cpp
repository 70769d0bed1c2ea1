#include <new>

#include "platform/files/file_system.h"
#include "platform/terminal/signals.h"
#include "run/startup.h"

int main(int argc, char** argv) {
    try {
        mirvo::startUp(argc, argv, mirvo::posixFileSystem());
    } catch (const std::bad_alloc&) {
        // Allocations end the run themselves when memory runs out; this
        // catches a std::bad_alloc thrown without one failing.
        mirvo::endOutOfMemory();
    }
}
