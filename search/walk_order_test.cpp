/*
 * Runs WalkOrder over directory trees held in memory and checks the exact order of its steps. Each
 * test builds a tree; steps() lets a FakeLister answer the walk's calls from it and turns each
 * step into a short text. Comparing the whole list catches a step that is missing, extra or out of
 * place.
 */
#include "search/walk_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirvo {
namespace {

// A directory of an imagined tree: its files and subdirectories, listed in
// the order given here ("." and ".." first, then the files, then the
// subdirectories).
struct FakeDirectory {
    std::string name;
    std::vector<std::string> files = {};
    std::vector<FakeDirectory> directories = {};
    bool readable = true;
    bool enterable = true;
};

// Name matching enough for the patterns below: "*.x" (an extension) and
// "*." (no extension).
bool fakeMatch(std::string_view name, std::string_view pattern) {
    // Drops the "*.", so a pattern needs at least two characters or substr throws. "*.c" leaves
    // "c"; "*." leaves nothing, and a name with a dot such as "y.d" then fails.
    const std::string_view extension = pattern.substr(2);
    const std::size_t dot = name.rfind('.');
    if (extension.empty()) return dot == std::string_view::npos;
    return dot != std::string_view::npos && name.substr(dot + 1) == extension;
}

// Keeps a stack with one level for each directory entered, the root's from the start. The levels
// point into the caller's tree, which must outlive the lister.
class FakeLister : public DirectoryLister {
  public:
    explicit FakeLister(const FakeDirectory& root) { levels_.push_back({&root}); }

    bool list(bool filesPass, const Pattern& pattern, std::uint64_t) override {
        Level& level = levels_.back();
        // Emptied before anything can fail, so that next() after a failed list() gives no entry of
        // an earlier pass.
        level.entries.clear();
        level.next = 0;
        const FakeDirectory* directory = level.directory;
        // The pattern's directory is read for this pass only: level.directory stays as it is, so
        // enter() still looks names up in the directory the walk is in.
        if (!pattern.part.empty()) directory = child(*directory, pattern.part);
        if (directory == nullptr || !directory->readable) return false;
        if (!filesPass) level.entries = {{".", true}, {"..", true}};
        for (const std::string& file : directory->files) {
            // Files are matched in the directories pass too: "*." gives "Makefile", marked as no
            // directory.
            if (fakeMatch(file, pattern.name)) level.entries.push_back({file, false});
        }
        if (!filesPass) {
            for (const FakeDirectory& sub : directory->directories) {
                if (fakeMatch(sub.name, pattern.name)) level.entries.push_back({sub.name, true});
            }
        }
        return true;
    }

    bool next(ListedEntry& entry) override {
        Level& level = levels_.back();
        // The position belongs to the level, so after leave() the level above goes on behind the
        // subdirectory just walked.
        if (level.next == level.entries.size()) return false;
        entry = level.entries[level.next++];
        return true;
    }

    bool enter(std::string_view name) override {
        const FakeDirectory* sub = child(*levels_.back().directory, name);
        // A refusal adds no level, so leave() must follow only an enter() that returned true.
        if (sub == nullptr || !sub->enterable) return false;
        levels_.push_back({sub});
        return true;
    }

    void leave() override { levels_.pop_back(); }

  private:
    struct Level {
        const FakeDirectory* directory;
        std::vector<ListedEntry> entries = {};
        std::size_t next = 0;
    };
    static const FakeDirectory* child(const FakeDirectory& directory, std::string_view name) {
        for (const FakeDirectory& sub : directory.directories) {
            if (sub.name == name) return &sub;
        }
        return nullptr;
    }
    std::vector<Level> levels_;
};

// The steps, one text each: "E path" entered, "F 3" / "D 3" a files or
// directories pass listed as reading 3 ("D =": the files pass's reading
// given again), with " x" when it could not read, "f 2 path/name" a file
// found, "L" left.
std::vector<std::string> steps(const FakeDirectory& root, std::string_view fileSpec) {
    FakeLister lister(root);
    WalkOrder order(lister, "r", fileSpec);
    std::vector<std::string> out;
    for (WalkStep step; order.next(step);) {
        std::string text;
        switch (step.kind) {
            case WalkStep::Kind::entered:
                text = "E " + order.path();
                break;
            case WalkStep::Kind::listed:
                text = step.filesPass ? "F " : "D ";
                text += step.number == 0 ? "=" : std::to_string(step.number);
                if (!step.read) text += " x";
                break;
            case WalkStep::Kind::fileFound:
                text = "f " + std::to_string(step.number) + " " + order.path() + "/" +
                       std::string(step.name);
                break;
            case WalkStep::Kind::left:
                text = "L";
                break;
        }
        out.push_back(text);
    }
    return out;
}

// One reading serves both passes, so the four directories entered take readings 1 to 4, while file
// numbers run on from one directory to the next. "y.d" has an extension and is not entered.
TEST(WalkOrder, GivesEachDirectorysFilesThenItsSubdirectoriesDepthFirst) {
    const FakeDirectory root{
        "r",
        {"a.c", "b.h", "Makefile", "z.c"},
        {{"x", {"c.c"}, {{"deep", {"d.c"}}}}, {"y.d", {"no.c"}}, {"w", {"e.c"}}}};
    const std::vector<std::string> expected = {
        "E r", "F 1",         "f 1 r/a.c", "f 2 r/z.c",  "D =", "E r/x",
        "F 2", "f 3 r/x/c.c", "D =",       "E r/x/deep", "F 3", "f 4 r/x/deep/d.c",
        "D =", "L",           "L",         "E r/w",      "F 4", "f 5 r/w/e.c",
        "D =", "L",           "L",
    };
    EXPECT_EQ(steps(root, "*.c"), expected);
}

// F 1 reads r/sub and D 2 reads r, so the passes share no reading. r/sub has no "sub" of its own,
// hence "F 3 x".
TEST(WalkOrder, APatternsDirectoryPartIsListedApartFromTheDirectoriesPass) {
    const FakeDirectory root{
        "r", {"top.c"}, {{"sub", {"s.c"}}, {"x", {}, {{"sub", {"t.c", "u.h"}}}}}};
    // The files of r/sub are shown under r/sub; each directory is read twice.
    const std::vector<std::string> expected = {
        "E r", "F 1",         "f 1 r/s.c", "D 2",       "E r/sub", "F 3 x", "D 4", "L", "E r/x",
        "F 5", "f 2 r/x/t.c", "D 6",       "E r/x/sub", "F 7 x",   "D 8",   "L",   "L", "L",
    };
    EXPECT_EQ(steps(root, "sub/*.c"), expected);
}

TEST(WalkOrder, DirectoriesThatCannotBeEnteredOrReadCountBothTheirPasses) {
    FakeDirectory root{"r", {"a.c"}, {{"shut", {"s.c"}}, {"blind", {"b.c"}}, {"after", {"f.c"}}}};
    // "shut" is not entered, so it has neither E nor L, yet it uses up readings 2 and 3. "blind"
    // is entered and left around its failed readings 4 and 5.
    root.directories[0].enterable = false;
    root.directories[1].readable = false;
    const std::vector<std::string> expected = {
        "E r",   "F 1", "f 1 r/a.c", "D =", "F 2 x",           "D 3 x", "E r/blind", "F 4 x",
        "D 5 x", "L",   "E r/after", "F 6", "f 2 r/after/f.c", "D =",   "L",         "L",
    };
    EXPECT_EQ(steps(root, "*.c"), expected);
}

TEST(WalkOrder, AnUnreadableRootIsBothItsPassesAndNothingMore) {
    FakeDirectory root{"r", {"a.c"}, {{"x", {"b.c"}}}};
    root.readable = false;
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(steps(root, "*.c"), (std::vector<std::string>{"E r", "F 1 x", "D 2 x", "L"}));
}

}  // namespace
}  // namespace mirvo
