// mirvo's walk with its number of workers forced, whatever the machine: the
// same walk the program makes (its walker, scanner and report), in this
// process, through the walk's options. For the bench's memory check (peak
// resident memory with a number of workers) and its serial share (the
// processor time of what the walk must do in order, against the whole
// process's). Paths are shown as the program shows them: into the search
// panel's window of the screen, each write followed by a look at the clock as
// the terminal's presenter makes; nothing is drawn.
//
// Usage: workers N LOOKFOR FILESPEC REPORT    (run from the tree's top)
// Prints "seconds S rss_kib K files F workers W cpu_s C walk_s T ordered_s O
// listed_ahead L timing_s G" on standard output (G: what timing the scans
// cost the walk's thread, already taken off O).

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/file_system.h"
#include "screen/console.h"
#include "search/scanner.h"
#include "search/search_state.h"
#include "search/walker.h"

namespace {

// The presenter's cost per path: one look at the coarse clock.
void presentNothing() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
}

constexpr mirvo::ConsoleOutput screenOnly{
    [](std::uint8_t, std::uint8_t) {}, [](std::uint8_t) {}, [] {}, [] {}, presentNothing,
};

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: workers N LOOKFOR FILESPEC REPORT\n");
        return 2;
    }
    mirvo::SearchState state;
    state.lookFor = upper(argv[2]);
    state.fileSpec = upper(argv[3]);
    state.fileSpecAsTyped = argv[3];
    state.writeToFileAsTyped = argv[4];
    if (state.report.open(mirvo::posixFileSystem(), argv[4]) != mirvo::ReportOpenResult::opened) {
        std::fprintf(stderr, "workers: cannot open %s\n", argv[4]);
        return 1;
    }
    state.report.writeText(mirvo::headerRecord(state.lookFor, state.fileSpec));
    mirvo::setConsoleOutput(&screenOnly);
    mirvo::setWindow(10, 8, 75, 15);  // the search panel's
    const auto start = std::chrono::steady_clock::now();
    // From the working directory by its path, as mirvo's first scope walks.
    mirvo::WalkOptions options;
    options.workers = std::atoi(argv[1]);
    options.timeOrderedWork = true;
    const mirvo::WalkCounts counts =
        mirvo::walkDirectory(state, std::filesystem::current_path().string(), argv[3], options);
    const bool written = state.report.close();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf(
        "seconds %.4f rss_kib %ld files %lld workers %d cpu_s %.3f walk_s %.4f ordered_s %.4f "
        "listed_ahead %llu timing_s %.4f\n",
        took.count(), usage.ru_maxrss, static_cast<long long>(state.filesSearched), counts.workers,
        cpu, counts.walkSeconds, counts.orderedSeconds,
        static_cast<unsigned long long>(counts.listedAhead), counts.timingSeconds);
    return written ? 0 : 1;
}
