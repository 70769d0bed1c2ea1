/*
 * Notices thread starts by two routes: the pthread_create below sets a flag for this process, and
 * a preloaded library leaves a probe file for programs it runs. A listener clears both before a
 * test and looks at both after it, failing a test that lacks the label.
 */
#include "support/thread_watch.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirvo::test {
namespace {

// Atomic because any thread may call pthread_create.
std::atomic<bool> startedHere{false};

// True when the comma-separated labels hold `label`.
bool hasLabel(std::string_view labels, std::string_view label) {
    // Compares whole labels, so "walks" is not found in "sidewalks". Without a further comma,
    // substr takes the rest.
    while (!labels.empty()) {
        const std::size_t comma = labels.find(',');
        if (labels.substr(0, comma) == label) return true;
        if (comma == std::string_view::npos) break;
        labels.remove_prefix(comma + 1);
    }
    return false;
}

class ThreadWatch : public testing::EmptyTestEventListener {
  public:
    // The process id keeps test programs running side by side from sharing a probe file.
    ThreadWatch()
        : probe_((std::filesystem::temp_directory_path() /
                  ("mirvo-thread-probe-" + std::to_string(::getpid())))
                     .string()) {
        ::unlink(probe_.c_str());
        // Every program a test runs from here on reports its threads.
        ::setenv(kThreadProbeVariable, probe_.c_str(), 1);
        ::setenv("LD_PRELOAD", MIRVO_THREAD_PROBE_LIBRARY, 1);
    }

    void OnTestStart(const testing::TestInfo&) override {
        startedHere = false;
        ::unlink(probe_.c_str());
    }

    void OnTestEnd(const testing::TestInfo& test) override {
        // A successful unlink means the probe file existed. When the flag is already set the
        // unlink is skipped, and the next OnTestStart or the program's end removes the file.
        const bool started = startedHere.exchange(false) || ::unlink(probe_.c_str()) == 0;
        const char* labels = ::getenv("MIRVO_TEST_LABELS");
        if (!started || labels == nullptr || hasLabel(labels, "walks")) return;
        ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                      << " starts a second thread (a walk's worker), here or in the "
                         "program it runs, but has no CTest label walks, so ThreadSanitizer "
                         "never runs it: put \"// Test labels: walks\" in "
                      << test.file() << " (see CMakeLists.txt)";
    }

    void OnTestProgramEnd(const testing::UnitTest&) override { ::unlink(probe_.c_str()); }

  private:
    std::string probe_;
};

// Registers the listener during static initialisation; GoogleTest then owns and deletes it.
const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ThreadWatch);
    return true;
}();

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace
}  // namespace mirvo::test

// Threads the test process starts itself, through the program's library
// linked into it, or through the standard library.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    // RTLD_NEXT finds the definition after this one; an ordinary call by name would come back
    // here.
    static const mirvo::test::Create next =
        reinterpret_cast<mirvo::test::Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    // Set before the call, so a failed start counts too.
    mirvo::test::startedHere = true;
    return next(thread, attributes, start, argument);
}
