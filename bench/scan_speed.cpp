// The scanner's own pace, without the file system: every file of a list is
// loaded into memory once, then each round copies it block by block into the
// input buffer (as a read would), puts the block in text mode and feeds it to
// the line reader and matcher, as the program does. Times are CPU time of
// this thread, so other work on the machine disturbs them little.
//
// Usage: scan_speed LOOKFOR [ROUNDS] < LIST     (LIST: paths, NUL-separated)

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/input_file.h"
#include "search/line_scanner.h"
#include "search/scanner.h"

namespace {

struct Counter final : mirvo::MatchSink {
    std::int64_t matches = 0;
    void onMatch(std::int64_t, std::string_view) override { ++matches; }
    void onLongMatch(std::int64_t, std::uint64_t, std::uint64_t, bool) override { ++matches; }
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

alignas(64) char block[mirvo::inputBlockSize + 64];

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: scan_speed LOOKFOR [ROUNDS] < LIST\n";
        return 2;
    }
    std::string needle = argv[1];
    for (char& c : needle)
        c = mirvo::asciiUpper(c);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    std::string path;
    while (std::getline(std::cin, path, '\0')) {
        std::ifstream in(path, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bytes += files.back().size();
    }

    const auto run = [&](bool scan, std::int64_t& lines, std::int64_t& matches) {
        mirvo::LineScanner scanner(needle);
        Counter counter;
        lines = 0;
        const double start = cpuSeconds();
        for (const std::string& file : files) {
            scanner.start();
            for (std::size_t at = 0; at < file.size(); at += mirvo::inputBlockSize) {
                const std::size_t size = std::min(mirvo::inputBlockSize, file.size() - at);
                std::memcpy(block, file.data() + at, size);
                if (!scan) continue;
                const mirvo::TextModeBlock text = mirvo::toTextMode(block, size);
                scanner.feed(block, text.size, counter);
                if (text.ended) break;
            }
            if (scan) scanner.finish(counter);
            lines += scanner.lineNumber();
        }
        matches = counter.matches;
        return cpuSeconds() - start;
    };

    std::vector<double> copyTimes, scanTimes;
    std::int64_t lines = 0, matches = 0;
    for (int round = 0; round < rounds; ++round) {
        copyTimes.push_back(run(false, lines, matches));
        scanTimes.push_back(run(true, lines, matches));
    }
    std::sort(copyTimes.begin(), copyTimes.end());
    std::sort(scanTimes.begin(), scanTimes.end());
    const double copy = copyTimes[copyTimes.size() / 2];
    const double scan = scanTimes[scanTimes.size() / 2];
    std::printf(
        "%zu files, %.1f MB, %lld lines, %lld matches\n"
        "copy only %.1f ms; copy and scan %.1f ms: the scan %.1f ms, %.3f ns/byte (medians of "
        "%d)\n",
        files.size(), static_cast<double>(bytes) / 1e6, static_cast<long long>(lines),
        static_cast<long long>(matches), copy * 1e3, scan * 1e3, (scan - copy) * 1e3,
        (scan - copy) * 1e9 / static_cast<double>(bytes), rounds);
    return 0;
}
