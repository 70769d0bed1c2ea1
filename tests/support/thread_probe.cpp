// Preloaded into every program the tests run (LD_PRELOAD): whenever one
// starts a thread, makes the path named by MIRVO_THREAD_PROBE, for the test
// process to find. A symbolic link, made without a descriptor, so that tests
// of descriptor limits see no difference.

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/thread_watch.h"

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    static const Create next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (const char* probe = ::getenv(mirvo::test::kThreadProbeVariable)) {
        const int saved = errno;
        ::symlink("thread", probe);  // already there from an earlier thread: fine
        errno = saved;
    }
    return next(thread, attributes, start, argument);
}
