#include "platform/files/keep_alive.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/input_file.h"
#include "support/fault_file_system.h"
#include "support/temp_tree.h"

namespace mirvo {
namespace {

// What the hooks saw, in order: 'r' a repaint, 'a' interruptions acted on.
std::string calls;
bool pending = false;

void recordRepaint() {
    calls += 'r';
}
bool reportPending() {
    return pending;
}
void recordAct() {
    calls += 'a';
    pending = false;
}

class KeepAliveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        pending = false;
    }
    void TearDown() override { setKeepAliveHooks({}); }
    static void installRecorder() { setKeepAliveHooks({recordRepaint, reportPending, recordAct}); }
};

TEST_F(KeepAliveTest, UnsetHooksDoNothing) {
    setKeepAliveHooks({});
    keepAlive();
    keepScreenAlive();
    actOnInterrupts();
    EXPECT_FALSE(interruptPending());
}

TEST_F(KeepAliveTest, RepaintsFirstAndActsOnlyWhenAnInterruptionWaits) {
    installRecorder();
    struct Case {
        bool pending;
        void (*call)();
        const char* expected;
    };
    const std::vector<Case> cases = {
        {false, keepAlive, "r"},
        {true, keepAlive, "ra"},
        {true, keepScreenAlive, "r"},
        {false, actOnInterrupts, "a"},
    };
    for (const Case& c : cases) {
        calls.clear();
        pending = c.pending;
        c.call();
        EXPECT_EQ(calls, c.expected) << "pending " << c.pending;
    }
}

// A long file keeps the screen alive between its blocks, and an interruption
// that comes during it acts before the file ends.
TEST_F(KeepAliveTest, AFileOfSeveralBlocksKeepsAliveBetweenThem) {
    TempTree tree;
    const auto path = tree.file("long.txt", std::string(3 * inputBlockSize, 'x')).string();
    installRecorder();
    pending = true;
    InputFile file(posixFileSystem(), path);
    ASSERT_TRUE(file.isOpen());
    std::size_t total = 0;
    for (InputFile::Block block = file.read(); block.size > 0; block = file.read()) {
        total += block.size;
    }
    EXPECT_EQ(total, 3 * inputBlockSize);
    EXPECT_GE(calls.size(), 3u) << calls;
    EXPECT_EQ(calls.substr(0, 2), "ra") << calls;
    EXPECT_FALSE(pending);
}

TEST_F(KeepAliveTest, AFileOfOneBlockReadsWithoutStopping) {
    TempTree tree;
    const auto path = tree.file("short.txt", "one line\n").string();
    installRecorder();
    InputFile file(posixFileSystem(), path);
    while (file.read().size > 0) {
    }
    EXPECT_EQ(calls, "");
}

// A read cut short by a signal is tried again whoever reads, and loses no
// byte; only the walk's thread acts on the interruption and keeps the program
// alive between blocks, a worker's calls none of the hooks.
TEST_F(KeepAliveTest, AnInterruptedReadIsTriedAgainAndActedOnOnlyOnTheWalksThread) {
    TempTree tree;
    const std::size_t size = 3 * inputBlockSize;
    const auto path = tree.file("long.txt", std::string(size, 'x'));
    installRecorder();
    for (const bool walkThread : {true, false}) {
        SCOPED_TRACE(walkThread ? "the walk's thread" : "a worker's thread");
        calls.clear();
        FaultFileSystem faults;
        faults.interruptReadOnce(path, 1000);
        const std::unique_ptr<char[]> block(new char[inputBlockSize + inputBlockSlack]);
        InputFile file(faults, ScanFile{faults.openForScanningByPath(path.string()), {}, size},
                       {block.get(), walkThread});
        ASSERT_TRUE(file.isOpen());
        std::size_t total = 0;
        for (InputFile::Block read = file.read(); read.size > 0; read = file.read()) {
            EXPECT_EQ(read.data, block.get());
            total += read.size;
        }
        EXPECT_EQ(total, size);
        EXPECT_FALSE(file.readFailed());
        if (walkThread) {
            EXPECT_NE(calls.find('a'), std::string::npos) << calls;
            EXPECT_NE(calls.find('r'), std::string::npos) << calls;
        } else {
            EXPECT_EQ(calls, "");
        }
    }
}

}  // namespace
}  // namespace mirvo
