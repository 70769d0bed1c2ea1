// Test labels: walks

// A search of a tree that holds the hard cases, run as a user runs it: the
// real binary, keys from a pipe, the report and the summary's totals checked
// against the plain model of the line reader.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "support/hard_cases.h"
#include "support/pty_session.h"
#include "support/reference_scan.h"
#include "support/temp_tree.h"

namespace mirvo::test {
namespace {

namespace fs = std::filesystem;

bool canDropPrivileges() {
    return ::geteuid() == 0 && fs::exists("/usr/bin/setpriv");
}

TEST(Search, HardCasesGiveTheExactReportAndTotals) {
    TempTree tree;
    std::map<std::string, std::string> scanned = hardCaseFiles();
    plantHardCaseTree(tree);
    ASSERT_TRUE(fs::is_fifo(tree.root() / "fifo.txt"));
    // Its name holds the report's: it is searched all the same; only the
    // report itself (out.txt, in the tree) is skipped.
    scanned["ABOUT.TXT"] = "river about\n";
    tree.file("ABOUT.TXT", scanned["ABOUT.TXT"]);
    const bool dropped = canDropPrivileges();
    if (dropped) {
        const fs::path locked = tree.file("locked.txt", "river\n");
        fs::permissions(locked, fs::perms::none);
        fs::permissions(tree.root(), fs::perms::all);
        fs::permissions(tree.root() / "sub", fs::perms::all);
        fs::permissions(tree.root() / "sub" / "more", fs::perms::all);
    }

    std::string expected = referenceCrLf("SEARCHING FOR : \"RIVER\" IN *.TXT\n\n");
    std::int64_t files = 0, lines = 0, matches = 0;
    const std::function<void(const fs::path&, const std::string&)> expectDir =
        [&](const fs::path& dir, const std::string& rel) {
            for (const std::string& name : listingOrder(dir)) {
                const std::string shown = dir.string() + "/" + name;
                if (name == "locked.txt") {
                    ++files;
                    expected += "\r\nUNABLE TO OPEN ********** " + shown + "\r\n";
                }
                const auto it = scanned.find(rel + name);
                if (it == scanned.end()) continue;
                const ReferenceScan scan = referenceScan("RIVER", referenceTextMode(it->second));
                ++files;
                lines += scan.lines;
                matches += static_cast<std::int64_t>(scan.matches.size());
                expected += referenceRecords(shown, scan);
            }
            for (const std::string& name : listingOrder(dir)) {
                if (name == "sub" || name == "more") expectDir(dir / name, rel + name + "/");
            }
        };
    expectDir(tree.root(), "");

    PlainOptions options;
    options.directory = tree.root().string();
    options.input = "c";
    options.arguments = {"river", "*.txt", "out.txt"};
    if (dropped) {
        // Root reads everything: the run drops its privileges to meet a file
        // it cannot open.
        options.arguments.insert(options.arguments.begin(), {"--reuid=65534", "--regid=65534",
                                                             "--clear-groups", MIRVO_BINARY});
        options.program = "/usr/bin/setpriv";
    }
    const PlainResult result = runPlain(options);
    ASSERT_EQ(result.status, ExitStatus::exitCode(0)) << result.output << result.error;
    EXPECT_EQ(readFile(tree.root() / "out.txt"), expected);
    EXPECT_NE(
        result.output.find(" " + std::to_string(matches) + " occurrence(s) of \"RIVER\" found."),
        std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(" " + std::to_string(lines) + " line(s) in " +
                                 std::to_string(files) + " file(s) searched."),
              std::string::npos)
        << result.output;
    if (!dropped) std::cout << "[ NOTE ] not root: the unreadable-file case was left out\n";
}

}  // namespace
}  // namespace mirvo::test
