#include "support/descriptors.h"

#include <unistd.h>

namespace mirvo::test {

void closeInheritedDescriptors() {
    if (::close_range(3, ~0U, 0) == 0) return;
    const long open = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (open > 0 ? open : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

}  // namespace mirvo::test
