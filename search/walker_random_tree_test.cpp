// Test labels: walks
// Random trees walked with no worker, one, two and eight: the files shown, in
// order, are those a plain model of the walk finds, and every file goes
// through the workers when there are some.
//
// The seeds below run every time; MIRVO_WALK_SEED=<n> runs that one alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "search/descriptor_lister.h"
#include "search/walk_order.h"
#include "search/walker.h"
#include "support/descriptors.h"
#include "support/fault_file_system.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"
#include "support/walk_run.h"
#include "support/worker_counts.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// Builds a tree from `seed`: files that match or not, names with and
// without an extension, hidden ones, directories with and without an
// extension, "sub" directories, empty directories, deep and wide ones.
// Every file holds one line with "river" and its own number, so that the
// report names every file scanned, in the order scanned.
class RandomTree {
  public:
    RandomTree(TempTree& tree, unsigned seed) : tree_(tree), random_(seed) { fill("", 0); }

  private:
    std::string pick(const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
    }
    bool chance(int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random_) < percent;
    }

    void fill(const std::string& dir, int depth) {
        static const std::vector<std::string> stems = {"a",         "main",    "Makefile", "x1",
                                                       "long_name", ".hidden", "b"};
        static const std::vector<std::string> extensions = {"", ".c", ".h", ".txt", ".C", ".cc"};
        // Wide now and then, small mostly.
        const int files = chance(10) ? 40 : std::uniform_int_distribution<int>(0, 5)(random_);
        for (int i = 0; i < files; ++i) {
            const std::string name = pick(stems) + std::to_string(i) + pick(extensions);
            tree_.file(dir + name, "river " + std::to_string(++written_) + "\n");
        }
        // Deep now and then.
        const int maxDepth = chance(5) ? 12 : 4;
        if (depth >= maxDepth) return;
        const int directories = std::uniform_int_distribution<int>(0, depth == 0 ? 4 : 3)(random_);
        for (int i = 0; i < directories; ++i) {
            static const std::vector<std::string> names = {"sub",  "src",  "cron.d", "lib",
                                                           ".git", "Docs", "empty"};
            const std::string name = pick(names) == "sub" ? "sub" : pick(names) + std::to_string(i);
            const std::string path = dir + name + "/";
            if (fs::exists(tree_.root() / path)) continue;
            tree_.directory(path);
            if (name.starts_with("empty")) continue;
            fill(path, depth + 1);
        }
    }

    TempTree& tree_;
    std::mt19937 random_;
    int written_ = 0;
};

bool plainDirectory(const fs::path& path) {
    return fs::is_directory(fs::symlink_status(path));
}

// Matches a name against "*.x" or "*.*", as DOS did for these patterns:
// the part after the last dot, in any case.
bool modelMatches(const std::string& name, const std::string& namePattern) {
    if (namePattern == "*.*") return true;
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    const std::string wanted = namePattern.substr(2);
    if (extension.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(extension[i])) !=
            std::tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    }
    return true;
}

// The walk as the program describes it, written the obvious way: the files
// of `shownDir`/part that the pattern names, in listing order, then each
// visible subdirectory without an extension, walked whole.
void modelWalk(const fs::path& dir, const std::string& shownDir, const std::string& part,
               const std::string& namePattern, std::vector<std::string>& shown) {
    const fs::path filesDir = part.empty() ? dir : dir / part;
    const std::string shownFilesDir = part.empty() ? shownDir : shownDir + "/" + part;
    if (plainDirectory(filesDir)) {
        for (const std::string& name : listingOrder(filesDir)) {
            if (name.front() != '.' && fs::is_regular_file(fs::symlink_status(filesDir / name)) &&
                modelMatches(name, namePattern))
                shown.push_back(shownFilesDir + "/" + name);
        }
    }
    for (const std::string& name : listingOrder(dir)) {
        if (name.front() != '.' && name.find('.') == std::string::npos &&
            plainDirectory(dir / name))
            modelWalk(dir / name, shownDir + "/" + name, part, namePattern, shown);
    }
}

// The files the model shows, in order.
std::vector<std::string> modelFiles(const fs::path& root, const std::string& fileSpec) {
    const std::size_t slash = fileSpec.rfind('/');
    const std::string part = slash == std::string::npos ? "" : fileSpec.substr(0, slash);
    const std::string namePattern = fileSpec.substr(slash + 1);
    std::vector<std::string> shown;
    modelWalk(root, root.string(), part, namePattern, shown);
    return shown;
}

// The report the model expects.
std::string modelReport(const std::vector<std::string>& shown, const std::string& fileSpec) {
    std::string upperSpec = fileSpec;
    for (char& c : upperSpec)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string report = referenceCrLf("SEARCHING FOR : \"RIVER\" IN " + upperSpec + "\n\n");
    for (const std::string& path : shown)
        report += referenceRecords(path, referenceScan("RIVER", referenceTextMode(readFile(path))));
    return report;
}

std::vector<unsigned> seeds() {
    if (const char* one = std::getenv("MIRVO_WALK_SEED"))
        return {static_cast<unsigned>(std::stoul(one))};
    std::vector<unsigned> all;
    for (unsigned seed = 1; seed <= 24; ++seed)
        all.push_back(seed);
    return all;
}

// The walk order over plain descriptors, as a program of its own uses it.
std::vector<std::string> orderOverDescriptors(const fs::path& root, const std::string& fileSpec) {
    DescriptorLister lister(posixFileSystem(), Opener::other, 64);
    EXPECT_TRUE(lister.start(root.string()));
    WalkOrder order(lister, root.string(), fileSpec);
    std::vector<std::string> shown;
    for (WalkStep step; order.next(step);) {
        if (step.kind != WalkStep::Kind::fileFound) continue;
        std::string path = order.path();
        if (!order.specDirectory().empty()) path += "/" + std::string(order.specDirectory());
        shown.push_back(path + "/" + std::string(step.name));
        EXPECT_GE(lister.filesDirectory(), 0);
    }
    return shown;
}

TEST(WalkerRandomTree, ShowsTheModelsFilesInOrderWhateverItsWorkers) {
    for (const unsigned seed : seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (MIRVO_WALK_SEED=" + std::to_string(seed) +
                     " replays it)");
        TempTree tree;
        TempTree outside;
        const RandomTree plant(tree, seed);
        for (const std::string fileSpec : {"*.c", "sub/*.c", "*.*"}) {
            SCOPED_TRACE(fileSpec);
            const std::vector<std::string> shown = modelFiles(tree.root(), fileSpec);
            const std::string expected = modelReport(shown, fileSpec);
            EXPECT_EQ(orderOverDescriptors(tree.root(), fileSpec), shown);
            for (const int workers : workerCounts) {
                SCOPED_TRACE(workersName(workers));
                const WalkRun run = walkOnce(tree.root().string(), "river", fileSpec,
                                             outside.root() / "r.txt", withWorkers(workers));
                EXPECT_EQ(run.report, expected);
                // Every file went through the pool, when there was one.
                const WalkCounts& counts = run.counts;
                EXPECT_EQ(counts.workers, workers);
                EXPECT_EQ(counts.handedOver, workers > 0 ? shown.size() : 0);
            }
            // Where the file system need not list exactly, every directory
            // entry is looked at and every listing read to its end: the same.
            FaultFileSystem inexact;
            inexact.listInexactly();
            EXPECT_EQ(walkOnce(tree.root().string(), "river", fileSpec, outside.root() / "r.txt",
                               withWorkers(2, &inexact))
                          .report,
                      expected);
        }
        if (HasFailure()) return;
    }
}

// Under low descriptor limits the walk and its workers share what there is
// and lose no file: the model's report whatever the workers (at 64, some
// directories are still listed ahead; at 272, the pool's whole share, the
// directories the walk leaves also wait there for a worker to close them),
// and every descriptor the walk opened is closed at its end.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(WalkerRandomTree, LowDescriptorLimitsGiveTheModelsReport) {
    for (const unsigned seed : seeds()) {
        if (std::getenv("MIRVO_WALK_SEED") == nullptr && seed > 4) break;
        SCOPED_TRACE("seed " + std::to_string(seed) + " (MIRVO_WALK_SEED=" + std::to_string(seed) +
                     " replays it)");
        TempTree tree;
        TempTree outside;
        const RandomTree plant(tree, seed);
        const std::string expected = modelReport(modelFiles(tree.root(), "*.c"), "*.c");
        for (const unsigned long files : {12ul, 16ul, 24ul, 64ul, 272ul}) {
            for (const int workers : workerCounts) {
                SCOPED_TRACE(workersName(workers) + " under " + std::to_string(files));
                test::withDescriptorLimit(files, [&] {
                    const std::size_t before = openDescriptors();
                    EXPECT_EQ(walkOnce(tree.root().string(), "river", "*.c",
                                       outside.root() / "r.txt", withWorkers(workers))
                                  .report,
                              expected);
                    EXPECT_EQ(openDescriptors(), before);
                });
            }
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace mirvo
