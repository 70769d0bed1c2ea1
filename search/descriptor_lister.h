#pragma once
// A lister for the walk order over plain directory descriptors: each
// directory reached from its parent's descriptor (a DirectoryChain), read
// whole (readDirectory), a pattern's directory part followed step by step.
// What a program or a test of its own walks the tree with:
//
//     DescriptorLister lister(posixFileSystem(), Opener::other, 64);
//     lister.start(dir);
//     WalkOrder order(lister, dir, "*.c");
//     for (WalkStep step; order.next(step);)
//         if (step.kind == WalkStep::Kind::fileFound)
//             open step.name relative to lister.filesDirectory()
//
// One instance per walk, used by one thread; instances share nothing but
// the process's descriptors, within the budget each is given.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/unique_fd.h"
#include "search/directory_chain.h"
#include "search/directory_reading.h"
#include "search/walk_order.h"

namespace mirvo {

// Whether a files pass with the name pattern `namePattern` gives `entry`.
bool filesPassGives(const DirectoryReading& reading, const DirectoryReading::Entry& entry,
                    std::string_view namePattern);

class DescriptorLister : public DirectoryLister {
  public:
    // Lists through `fs`, which outlives it. Holds at most `heldAncestors`
    // descriptors of the levels between the root and the one it is in.
    DescriptorLister(FileSystem& fs, Opener opener, std::size_t heldAncestors);

    // Stands at the walk's root, already open; `path` is its path as shown.
    // REQUIRES: before the first list. Without it (or with an invalid
    // root) nothing can be listed.
    void start(std::string_view path, UniqueFd root, FileIdentity identity);
    // Stands at the directory `path`, opened by its path (a program of its
    // own: the empty text is the root); false when it cannot be opened.
    bool start(std::string_view path);

    bool list(bool filesPass, const Pattern& pattern, std::uint64_t reading) override;
    bool next(ListedEntry& entry) override;
    bool enter(std::string_view name) override;
    void leave() override;

    // The reading the last list made or gave again (null when it could not
    // read), and the directory its files pass read, open, for opening the
    // files it gives relative to it (until the next list, or taken).
    const std::shared_ptr<const DirectoryReading>& reading() const { return reading_; }
    int filesDirectory() const { return filesDirectory_.get(); }
    UniqueFd takeFilesDirectory() { return std::move(filesDirectory_); }

  private:
    struct Level {
        std::shared_ptr<const DirectoryReading> reading;  // of the pass listed last
        std::string namePattern;
        bool filesPass = false;
        std::size_t next = 0;
    };

    FileSystem& fs_;
    Opener opener_;
    DirectoryChain chain_;
    ExactListing exact_;
    std::vector<Level> levels_;
    std::shared_ptr<const DirectoryReading> reading_;
    UniqueFd filesDirectory_;
    FileIdentity lastFound_;  // of the directory next gave last
};

}  // namespace mirvo
