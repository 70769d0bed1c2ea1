#include "search/walk_order.h"

namespace mirvo {

WalkOrder::WalkOrder(DirectoryLister& lister, std::string_view dir, std::string_view fileSpec)
    : lister_(lister), fileSpec_(fileSpec), path_(dir) {
    const std::size_t slash = fileSpec.rfind('/');
    if (slash != std::string_view::npos) {
        specDirectory_ = fileSpec.substr(0, slash);
        namePattern_ = fileSpec.substr(slash + 1);
    } else {
        namePattern_ = fileSpec;
    }
}

bool WalkOrder::listPass(bool filesPass, WalkStep& step) {
    Level& level = levels_.back();
    // The pattern is the path with the pass's own put after it for the
    // length of the call: nothing as long as the path is copied.
    const std::size_t pathLength = path_.size();
    path_ += '/';
    std::uint64_t number = 0;
    DirectoryLister::Pattern pattern;
    if (filesPass) {
        path_ += fileSpec_;
        pattern = {path_, specDirectory_, namePattern_};
        number = ++readings_;
    } else {
        path_ += "*.";
        pattern = {path_, {}, "*."};
        // The files pass read this very directory: its reading is given again.
        if (!(level.filesRead && specDirectory_.empty())) number = ++readings_;
    }
    const bool read = lister_.list(filesPass, pattern, number);
    path_.resize(pathLength);
    if (filesPass) level.filesRead = read;
    step = {WalkStep::Kind::listed, filesPass, read, number, {}};
    return read;
}

bool WalkOrder::next(WalkStep& step) {
    if (!started_) {
        started_ = true;
        levels_.push_back({path_.size(), Stage::listFiles, false});
        step = {WalkStep::Kind::entered, false, false, 0, path_};
        return true;
    }
    if (unenteredDirectoriesPass_) {
        unenteredDirectoriesPass_ = false;
        step = {WalkStep::Kind::listed, false, false, ++readings_, {}};
        return true;
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        switch (level.stage) {
            case Stage::listFiles:
                level.stage = listPass(true, step) ? Stage::files : Stage::listDirectories;
                return true;
            case Stage::files: {
                ListedEntry entry;
                if (!lister_.next(entry)) {
                    level.stage = Stage::listDirectories;
                    continue;
                }
                step = {WalkStep::Kind::fileFound, true, true, ++filesFound_, entry.name};
                return true;
            }
            case Stage::listDirectories:
                level.stage = listPass(false, step) ? Stage::directories : Stage::leave;
                return true;
            case Stage::directories: {
                ListedEntry entry;
                if (!lister_.next(entry)) {
                    level.stage = Stage::leave;
                    continue;
                }
                // A plain file the pass lists (a name without an extension,
                // such as Makefile) is passed over, and so are the two dots.
                if (!entry.directory || entry.name == "." || entry.name == "..") continue;
                if (!lister_.enter(entry.name)) {
                    // Neither pass of a directory that cannot be entered reads it.
                    unenteredDirectoriesPass_ = true;
                    step = {WalkStep::Kind::listed, true, false, ++readings_, {}};
                    return true;
                }
                path_.resize(level.pathLength);
                path_ += '/';
                path_ += entry.name;
                levels_.push_back({path_.size(), Stage::listFiles, false});
                step = {WalkStep::Kind::entered, false, false, 0,
                        std::string_view(path_).substr(path_.size() - entry.name.size())};
                return true;
            }
            case Stage::leave:
                levels_.pop_back();
                if (!levels_.empty()) {
                    lister_.leave();
                    path_.resize(levels_.back().pathLength);
                }
                step = {WalkStep::Kind::left, false, false, 0, {}};
                return true;
        }
    }
    return false;
}

}  // namespace mirvo
