/*
 * Checks the report writer against real files in a temporary directory, comparing the bytes on
 * disk with what was written. Each test opens a report, may write to it, and closes it before
 * reading the file back, because text can still sit in the buffer until then. Other cases cover
 * which existing files may be emptied and how open and write failures show up.
 */
#include "platform/report_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mirvo {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each CR LF visible to the comparisons. A missing file gives an empty string,
// just as an empty one does.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// report opens it.
void writeAll(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ReportFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() /
            ("mirvo-report-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left under the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ReportFileTest, WritesLineFeedsAsCarriageReturnLineFeed) {
    const fs::path path = dir_ / "out.txt";
    ReportFile report;
    ASSERT_EQ(report.open(path.c_str()), ReportOpenResult::opened);
    report.writeText("SEARCHING FOR : \"X\" IN *.C\n\n");
    // 12 gets four blanks to fill six columns; 1234567 is wider than that and is written whole;
    // the minus sign of -5 counts towards the width.
    report.writeMatchLine(12, "We crossed the river at dawn.\n");
    report.writeMatchLine(1234567, "no line end");
    report.writeMatchLine(-5, "x\n");
    EXPECT_TRUE(report.close());
    EXPECT_EQ(readAll(path),
              "SEARCHING FOR : \"X\" IN *.C\r\n\r\n"
              "    12 We crossed the river at dawn.\r\n"
              "1234567 no line end"
              "    -5 x\r\n");
}

TEST_F(ReportFileTest, EmptiesOnlyEmptyFilesAndOldReports) {
    struct Case {
        const char* what;
        const char* before;  // nullptr: no file
        ReportOpenResult result;
        const char* after;
    } cases[] = {
        {"a new file is created", nullptr, ReportOpenResult::opened, ""},
        {"an empty file is used", "", ReportOpenResult::opened, ""},
        {"an old report is emptied", "SEARCHING FOR : \"A\" IN *.C\r\n\r\n",
         ReportOpenResult::opened, ""},
        {"a source file is left alone", "int main() {}\n", ReportOpenResult::willNotOverwrite,
         "int main() {}\n"},
        {"a near miss is left alone", "SEARCHING FOR : A", ReportOpenResult::willNotOverwrite,
         "SEARCHING FOR : A"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir_ / "report.txt";
        // The cases share one path, so the previous case's file must go first.
        fs::remove(path);
        if (c.before != nullptr) writeAll(path, c.before);
        ReportFile report;
        EXPECT_EQ(report.open(path.c_str()), c.result) << c.what;
        report.close();
        EXPECT_EQ(readAll(path), c.after) << c.what;
    }
}

TEST_F(ReportFileTest, CannotOpenADirectoryOrAMissingDirectory) {
    ReportFile report;
    EXPECT_EQ(report.open(dir_.c_str()), ReportOpenResult::cannotOpen);
    EXPECT_EQ(report.open((dir_ / "missing" / "out.txt").c_str()), ReportOpenResult::cannotOpen);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(ReportFileTest, ADeviceIsWrittenAndAFullDiskIsNoticed) {
    {
        ReportFile report;
        ASSERT_EQ(report.open("/dev/null"), ReportOpenResult::opened);
        report.writeText("fine\n");
        EXPECT_TRUE(report.close());
    }
    // Skipping leaves the test here, after the /dev/null part has already run.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    ReportFile report;
    ASSERT_EQ(report.open("/dev/full"), ReportOpenResult::opened);
    // Far smaller than the buffer, so the device's error surfaces only when close writes it out.
    report.writeText("lost\n");
    EXPECT_FALSE(report.close());
    EXPECT_TRUE(report.failed());
}

}  // namespace
}  // namespace mirvo
