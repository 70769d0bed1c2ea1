// The program's terminal as a user meets it: keys at the scope prompt in raw
// mode, the modes given back at the end, signals, a resized window, and where
// the screen goes when the output is a file or the terminal is dumb.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "support/expected_screen.h"
#include "support/pty_session.h"
#include "support/temp_tree.h"

namespace mirvo::test {
namespace {

const std::string kScopePrompt = "(C)urrent directory and below  (A)ll directories  (Q)uit?";
const std::string kAborted = "Search Aborted!";
const std::string kSummary = "Output written to out.txt";

PtyOptions searchIn(const TempTree& tree) {
    PtyOptions options;
    options.arguments = {"while", "*.zz", "out.txt"};
    options.directory = tree.root().string();
    return options;
}

// The prompt stands whole: its frame ends by showing the cursor.
bool waitForPrompt(PtySession& session) {
    return session.waitFor([](const VtermScreen& screen) {
        return screen.cursorVisible() && screen.text().find(kScopePrompt) != std::string::npos;
    });
}

bool eventually(PtySession& session, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + defaultTimeout();
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        session.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The modes while a key is awaited: no echo, no line editing, no signal
// keys, no flow control, Enter as carriage return.
bool rawModes(const termios& modes) {
    return (modes.c_lflag & (ECHO | ICANON | ISIG)) == 0 && (modes.c_iflag & (IXON | ICRNL)) == 0;
}
// The modes a shell expects back.
bool userModes(const termios& modes) {
    return (modes.c_lflag & (ECHO | ICANON | ISIG)) == (ECHO | ICANON | ISIG) &&
           (modes.c_iflag & (IXON | ICRNL)) == (IXON | ICRNL);
}

bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Test labels of the next test: walks
TEST(TerminalTest, PromptReadsKeysInRawModeAndTheEndGivesTheModesBack) {
    TempTree tree;
    PtySession session(searchIn(tree));
    ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
    EXPECT_TRUE(eventually(session, [&] { return rawModes(session.terminalModes()); }));

    // Arrows, Ctrl+C, Ctrl+Z, Alt+X, Shift+Tab, an unknown sequence, a
    // letter: all ignored, none of them an Escape. Then F9, which acts as C.
    session.type("\x1b[A\x1b[1;5B\x03\x1a\x1bx\x1b[Z\x1b[99~z");
    session.type("\x1b[20~");
    ASSERT_TRUE(session.waitForText(kSummary)) << session.screen().text();
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    EXPECT_TRUE(userModes(session.terminalModes()));
    EXPECT_TRUE(session.screen().cursorVisible());
}

// 12 KB of pasted text in which no key acts at the prompt, with Ctrl+C and
// Ctrl+\ scattered through it; then the key that does.
std::string pasteEndingWith(char key) {
    std::string paste;
    const std::string filler = "xyz 0123456789 bdefghijklmnoprstuvwBDEFGHIJ.,;:!?-_\t\r";
    while (paste.size() < 12 * 1024) {
        paste += filler.substr(paste.size() % 17, 23);
        paste += paste.size() % 2 == 0 ? '\x03' : '\x1c';
    }
    paste += key;
    return paste;
}

// Test labels of the next test: walks
TEST(TerminalTest, SignalKeysInALargePasteAtThePromptAreIgnoredKeys) {
    const struct {
        const char* how;
        std::size_t writeSize;  // 0: the whole paste in one write
        char key;
        const std::string& shows;
    } cases[] = {
        {"in one write", 0, 'c', kSummary},
        {"in one write", 0, 'q', kAborted},
        {"in writes of 5 bytes", 5, 'C', kSummary},
        {"in writes of 64 bytes", 64, 'Q', kAborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + ", then " + c.key);
        TempTree tree;
        PtySession session(searchIn(tree));
        ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
        const std::string paste = pasteEndingWith(c.key);
        if (c.writeSize == 0) {
            session.type(paste);
        } else {
            for (std::size_t at = 0; at < paste.size(); at += c.writeSize) {
                session.type(std::string_view(paste).substr(at, c.writeSize));
            }
        }
        ASSERT_TRUE(session.waitForExit()) << session.screen().text();
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
        EXPECT_NE(session.screen().text().find(c.shows), std::string::npos)
            << session.screen().text();
        EXPECT_TRUE(userModes(session.terminalModes()));
    }
}

// Test labels of the next test: walks
TEST(TerminalTest, KeysThatActAsPromptLetters) {
    const struct {
        const char* keys;
        const std::string& shows;
    } cases[] = {
        {"\x1b", kAborted},        // a lone Escape, after its wait
        {"\x1b[6~", kAborted},     // PgDn: 0, 81 'Q'
        {"\x1b[21;3~", kAborted},  // Alt+F10: 0, 113 'q'
        {"\x1b[17;5~", kSummary},  // Ctrl+F6: 0, 99 'c'
        {"\x1b\x1b[A", kAborted},  // Escape, then Up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
        TempTree tree;
        PtySession session(searchIn(tree));
        ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
        session.type(c.keys);
        ASSERT_TRUE(session.waitForText(c.shows)) << session.screen().text();
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    }
}

// Test labels of the next test: walks
TEST(TerminalTest, KeysFromAPipeOrNoInput) {
    const struct {
        Input input;
        const char* keys;
        const std::string& shows;
    } cases[] = {
        {Input::kPipe, "c", kSummary},
        {Input::kPipe, "x\x1b[A", kAborted},  // then the end of input: Escape
        {Input::kPipe, "\x1b", kAborted},     // Escape at the end of input
        {Input::kDevNull, "", kAborted},
        {Input::kClosed, "", kAborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
        TempTree tree;
        PtyOptions options = searchIn(tree);
        options.input = c.input;
        PtySession session(options);
        if (c.input == Input::kPipe) {
            session.type(c.keys);
            session.closeInput();
        }
        ASSERT_TRUE(session.waitForText(c.shows)) << session.screen().text();
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
        EXPECT_TRUE(userModes(session.terminalModes()));
    }
}

TEST(TerminalTest, TerminatingSignalsKillTheProcessAndGiveTheTerminalBack) {
    // No core file from SIGQUIT in the test's directories.
    const rlimit noCore{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        TempTree tree;
        PtySession session(searchIn(tree));
        ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
        ASSERT_TRUE(eventually(session, [&] { return rawModes(session.terminalModes()); }));
        session.sendSignal(signal);
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::killedBy(signal));
        EXPECT_TRUE(userModes(session.terminalModes()));
        EXPECT_TRUE(session.screen().cursorVisible());
        // The last screen stays; the shell writes below it in its own colours.
        EXPECT_NE(session.screen().text().find(kScopePrompt), std::string::npos);
        const VtermPosition cursor = session.screen().cursor();
        EXPECT_EQ(cursor.column, 0);
        session.screen().feed("$");
        EXPECT_EQ(session.screen().cell(cursor.row, 0).background, kDefaultColour);
        EXPECT_EQ(readAll(tree.root() / "out.txt"), "");
    }
}

TEST(TerminalTest, StopAndContinueRepaintInFull) {
    TempTree tree;
    PtySession session(searchIn(tree));
    ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
    session.sendSignal(SIGSTOP);
    ASSERT_TRUE(eventually(session, [&] { return stopped(session.pid()); }));
    // Whatever the shell wrote meanwhile is painted over.
    session.screen().feed("\x1b[0m\x1b[2J");
    session.sendSignal(SIGCONT);
    ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
    EXPECT_TRUE(eventually(session, [&] { return rawModes(session.terminalModes()); }));

    // Ctrl+Z's signal: the terminal is given back before the stop (here the
    // process group has no shell to stop for, so it goes straight on) and the
    // screen comes back whole after it.
    session.screen().feed("\x1b[0m\x1b[2J");
    session.sendSignal(SIGTSTP);
    ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
    EXPECT_TRUE(eventually(session, [&] { return rawModes(session.terminalModes()); }));

    session.type("q");
    ASSERT_TRUE(session.waitForText(kAborted)) << session.screen().text();
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
}

TEST(TerminalTest, ResizedWindowIsRepaintedClippedThenWhole) {
    TempTree tree;
    PtySession session(searchIn(tree));
    ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
    const std::string promptRow = session.screen().rowText(2);
    const std::size_t promptAt = promptRow.find(kScopePrompt);
    ASSERT_NE(promptAt, std::string::npos) << session.screen().text();

    // The emulator keeps what it can of the old content; clearing it shows
    // what the program repaints.
    session.resize(20, 60);
    session.screen().feed("\x1b[0m\x1b[2J");
    const std::string clipped = kScopePrompt.substr(0, 60 - 5);
    ASSERT_TRUE(session.waitFor([&](const VtermScreen& screen) {
        return screen.rowText(2).find(clipped) != std::string::npos;
    })) << session.screen().text();
    // In its place: nothing scrolled, nothing wrapped onto the next row.
    EXPECT_EQ(session.screen().rowText(2).find(clipped), promptAt);
    EXPECT_EQ(session.screen().rowText(3).find("(Q)uit"), std::string::npos);

    session.resize(25, 80);
    session.screen().feed("\x1b[0m\x1b[2J");
    ASSERT_TRUE(session.waitFor([&](const VtermScreen& screen) {
        return screen.rowText(2) == promptRow;
    })) << session.screen().text();
    session.type("q");
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
}

TEST(TerminalTest, OutputToAFileShowsTheScreenOnTheTerminalAndTheTextInTheFile) {
    TempTree tree;
    PtyOptions options = searchIn(tree);
    options.outputFile = (tree.root() / "screen.txt").string();
    PtySession session(options);
    ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
    session.type("q");
    ASSERT_TRUE(session.waitForText(kAborted)) << session.screen().text();
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));

    const std::string text = readAll(tree.root() / "screen.txt");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    EXPECT_NE(text.find(kAborted + "\n"), std::string::npos) << text;
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Another program that takes the terminal while the prompt waits (a pager
// the output is piped to) sets modes of its own: the program no longer
// changes them, and leaves them as that program set them, whether the
// screen is on standard output or beside it; the key still works.
// Test labels of the next test: walks
TEST(TerminalTest, ModesSetByAnotherProgramAreLeftAsTheyAre) {
    for (const bool outputToFile : {false, true}) {
        for (const char* key : {"q", "c"}) {
            SCOPED_TRACE(std::string(outputToFile ? "output to a file, " : "") + "key " + key);
            TempTree tree;
            PtyOptions options = searchIn(tree);
            if (outputToFile) options.outputFile = (tree.root() / "screen.txt").string();
            PtySession session(options);
            ASSERT_TRUE(waitForPrompt(session)) << session.screen().text();
            ASSERT_TRUE(eventually(session, [&] { return rawModes(session.terminalModes()); }));
            // A pager's modes: no echo, no line editing, and marks of its own.
            termios pager = session.terminalModes();
            pager.c_iflag ^= IUTF8;
            pager.c_cc[VINTR] = 7;
            pager.c_cc[VMIN] = 1;
            session.setTerminalModes(pager);
            const termios set = session.terminalModes();
            session.type(key);
            ASSERT_TRUE(session.waitForText(key[0] == 'q' ? kAborted : kSummary))
                << session.screen().text();
            ASSERT_TRUE(session.waitForExit());
            EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
            EXPECT_TRUE(sameModes(session.terminalModes(), set));
        }
    }
}

TEST(TerminalTest, DumbTerminalGetsNoEscapeSequenceButStillReadsKeys) {
    TempTree tree;
    PtyOptions options = searchIn(tree);
    options.environment = {"TERM=dumb"};
    PtySession session(options);
    // No screen is drawn while the program runs; the key is read all the same.
    session.type("q");
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos);
    EXPECT_NE(session.output().find(kAborted), std::string::npos) << session.output();
    EXPECT_TRUE(userModes(session.terminalModes()));
}

// A dumb terminal draws no screen, so the scope question comes as one plain
// line on the terminal the key is read from, before the key is read; never
// on a standard output that goes elsewhere, which holds the final screen only.
TEST(TerminalTest, DumbTerminalShowsTheScopeQuestionAsOneLineOnTheTerminal) {
    for (const bool outputToFile : {false, true}) {
        SCOPED_TRACE(outputToFile ? "output to a file" : "output to the terminal");
        TempTree tree;
        TempTree outside;
        PtyOptions options = searchIn(tree);
        options.environment = {"TERM=dumb"};
        const std::filesystem::path screenFile = outside.root() / "screen.txt";
        if (outputToFile) options.outputFile = screenFile.string();
        PtySession session(options);
        ASSERT_TRUE(session.waitForText(kScopePrompt)) << session.output();
        // No colour either: the question in the terminal's own colours.
        ExpectedScreen question;
        question.picture(0, {{kScopePrompt, ""}}, {});
        question.cursor(1, 0);
        EXPECT_EQ(differences(session.screen(), question, 0, 1), "");
        EXPECT_TRUE(eventually(session, [&] { return rawModes(session.terminalModes()); }));

        session.type("q");
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.status(), ExitStatus::exitCode(0));
        const std::string& shown = session.output();
        EXPECT_EQ(shown.find('\x1b'), std::string::npos);
        EXPECT_TRUE(shown.starts_with(kScopePrompt)) << shown;
        EXPECT_EQ(shown.find("(C)urrent", 1), std::string::npos) << shown;
        if (outputToFile) {
            // The final screen as text, unchanged, and nothing else.
            const std::string text = readAll(screenFile);
            EXPECT_EQ(text.find("(C)urrent"), std::string::npos) << text;
            EXPECT_EQ(text.find('\x1b'), std::string::npos);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
            EXPECT_NE(text.find("\n" + kAborted + "\n"), std::string::npos) << text;
            EXPECT_EQ(shown.find(kAborted), std::string::npos) << shown;
        } else {
            EXPECT_NE(shown.find(kAborted), std::string::npos) << shown;
        }
    }
}

}  // namespace
}  // namespace mirvo::test
