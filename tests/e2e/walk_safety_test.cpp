// Test labels: walks

// The real program walking a tree that others can write to: a link in the
// pattern's directory part, and a limit of twelve open files on one and on
// two processors.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_tree.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;

// Stands directly before the summary on the screen, so a search that includes it matches the count
// only at that place.
const std::string kShade = "\u2592";

// Runs a current-directory search in `dir` to its end; the screen's text.
std::string search(const fs::path& dir, const std::string& lookFor, const std::string& fileSpec,
                   const fs::path& report, PtyOptions options = {}) {
    // Arguments already in the options stay in front: a wrapper such as prlimit comes with its own
    // arguments and the program's path, and the three search arguments must follow them.
    options.arguments.insert(options.arguments.end(), {lookFor, fileSpec, report.string()});
    options.directory = dir.string();
    PtySession session(options);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void; after a
    // failure the run goes on and the caller still gets the screen.
    EXPECT_TRUE(session.waitForText("(C)urrent directory")) << session.screen().text();
    session.type("c");
    EXPECT_TRUE(session.waitForExit(std::chrono::milliseconds(defaultTimeout() * 6)))
        << session.screen().text();
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0)) << session.screen().text();
    return session.screen().text();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moving on by one character would count overlapping matches too; the phrases counted here
    // cannot overlap themselves.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(WalkSafety, ALinkInThePatternsDirectoryPartIsNotFollowed) {
    TempTree tree;
    TempTree elsewhere;
    elsewhere.file("sub/a.c", "the secret\n");
    elsewhere.file("a.c", "the secret\n");
    tree.file("sub/b.c", "no match here\n");
    fs::create_directory_symlink(elsewhere.root(), tree.root() / "link");
    fs::create_directory_symlink(elsewhere.root(), tree.root() / "sub" / "link");
    for (const char* fileSpec : {"link/sub/*.c", "link/*.c"}) {
        SCOPED_TRACE(fileSpec);
        const fs::path report = elsewhere.root() / "r.txt";
        const std::string screen = search(tree.root(), "secret", fileSpec, report);
        // Zero files searched is stricter than zero lines found: it also rules out a file that was
        // read through the link without a match.
        EXPECT_NE(screen.find(kShade + " 0 line(s) in 0 file(s) searched."), std::string::npos)
            << screen;
        EXPECT_EQ(readFile(report).find("secret"), std::string::npos) << readFile(report);
        EXPECT_EQ(readFile(report).find("a.c"), std::string::npos) << readFile(report);
    }
}

// Twelve directories, four of them with two subdirectories, of fifteen
// files each, every file holding one line "a river here".
void plantHundredEightyFiles(TempTree& tree) {
    for (int d = 0; d < 12; ++d) {
        const std::string dir = d % 3 == 0
                                    ? "d" + std::to_string(d)
                                    : "d" + std::to_string(d - d % 3) + "/e" + std::to_string(d);
        for (int f = 0; f < 15; ++f)
            tree.file(dir + "/f" + std::to_string(f) + ".txt", "a river here\n");
    }
}

TEST(WalkSafety, TwelveOpenFilesOnOneAndTwoProcessorsReportEveryFile) {
    if (!fs::exists("/usr/bin/prlimit") || !fs::exists("/usr/bin/taskset"))
        GTEST_SKIP() << "needs prlimit and taskset";
    TempTree tree;
    TempTree outside;
    plantHundredEightyFiles(tree);
    // Without a terminal the walk runs fastest, and the two processors
    // contend for descriptors most.
    const fs::path plainReport = outside.root() / "plain.txt";
    const std::string program = MIRVO_BINARY;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("without a terminal, run " + std::to_string(run));
        PlainOptions options;
        options.program = "/usr/bin/prlimit";
        options.arguments = {"--nofile=12", "--", program, "river", "*.txt"};
        options.arguments.push_back(plainReport.string());
        options.directory = tree.root().string();
        options.input = "c";
        const PlainResult result = runPlain(options);
        EXPECT_EQ(result.status, ExitStatus::exitCode(0)) << result.output;
        EXPECT_NE(result.output.find(" 180 line(s) in 180 file(s) searched."), std::string::npos)
            << result.output;
        EXPECT_EQ(count(readFile(plainReport), "a river here"), 180u);
    }
    // Twelve, and limits under which the second processor reads ahead with
    // a small share of them. Losses came at random: two processors run a few
    // times.
    for (const char* limit : {"12", "16", "24"}) {
        std::string alone;
        for (int run = 0; run < 5; ++run) {
            const bool oneProcessor = run == 0;
            SCOPED_TRACE(std::string(oneProcessor ? "one processor" : "two processors") +
                         " under " + limit);
            PtyOptions options;
            options.program = "/usr/bin/prlimit";
            options.arguments = {
                std::string("--nofile=") + limit, "--",        "/usr/bin/taskset", "-c",
                oneProcessor ? "0" : "0,1",       MIRVO_BINARY};
            const fs::path report = outside.root() / "r.txt";
            const std::string screen = search(tree.root(), "river", "*.txt", report, options);
            EXPECT_NE(screen.find(kShade + " 180 line(s) in 180 file(s) searched."),
                      std::string::npos)
                << screen;
            const std::string got = readFile(report);
            EXPECT_EQ(count(got, "a river here"), 180u);
            EXPECT_EQ(count(got, "UNABLE TO OPEN"), 0u);
            if (oneProcessor) {
                alone = got;
            } else {
                EXPECT_TRUE(got == alone) << "the reports differ";
            }
        }
    }
}

// Descriptors that the shell holds open (a terminal multiplexer's, a job
// runner's) take numbers below the limit as the program's own do: with few
// left, the search keeps to those, on every processor and on two, and reports
// every file as under a limit that low.
TEST(WalkSafety, DescriptorsHeldOpenByTheShellCostNoFile) {
    if (!fs::exists("/bin/bash") || !fs::exists("/usr/bin/taskset"))
        GTEST_SKIP() << "needs bash and taskset";
    TempTree tree;
    TempTree outside;
    plantHundredEightyFiles(tree);
    const fs::path report = outside.root() / "r.txt";
    const struct {
        int limit;
        int held;  // from descriptor 3 up
    } cases[] = {{64, 50}, {1024, 1009}};
    for (const auto& c : cases) {
        for (const bool two : {false, true}) {
            SCOPED_TRACE(std::to_string(c.held) + " of " + std::to_string(c.limit) + " held, " +
                         (two ? "two processors" : "every processor"));
            PlainOptions options;
            options.program = "/bin/bash";
            options.arguments = {"-c",
                                 "ulimit -n " + std::to_string(c.limit) +
                                     " && for ((fd = 3; fd < " + std::to_string(3 + c.held) +
                                     "; ++fd)); do eval \"exec $fd</dev/null\"; done && exec " +
                                     (two ? "taskset -c 0,1 " : "") + "\"$0\" river '*.txt' \"$1\"",
                                 MIRVO_BINARY, report.string()};
            options.directory = tree.root().string();
            options.input = "c";
            const PlainResult result = runPlain(options);
            EXPECT_EQ(result.status, ExitStatus::exitCode(0)) << result.output << result.error;
            EXPECT_NE(result.output.find(" 180 line(s) in 180 file(s) searched."),
                      std::string::npos)
                << result.output;
            const std::string got = readFile(report);
            EXPECT_EQ(count(got, "a river here"), 180u);
            EXPECT_EQ(count(got, "UNABLE TO OPEN"), 0u);
        }
    }
}

}  // namespace
}  // namespace mirvo::test
