// The benchmark's floor: the least any search of the tree has to do. It walks
// the directories mirvo walks (no hidden entries, no directory whose name has
// an extension, no links) and reads every file that mirvo would scan through
// a 64 KiB buffer, and does nothing else with the bytes.
//
// Usage: floor EXT    (EXT: the extension to read, such as c, or * for all)
// Prints "files N bytes M" on standard error.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

char buffer[64 * 1024];
std::uint64_t files = 0;
std::uint64_t bytes = 0;

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The extension is what follows the last '.', as mirvo splits names.
std::string_view extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

void readFile(int dirFd, const char* name) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ++files;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
}

void walk(int dirFd, std::string_view extension) {
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> subdirectories;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.front() == '.') continue;  // hidden, or . and ..
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG && (extension == "*" || sameLetters(extensionOf(name), extension))) {
            readFile(dirFd, entry->d_name);
        } else if (type == DT_DIR && extensionOf(name).empty()) {
            subdirectories.emplace_back(name);
        }
    }
    for (const std::string& name : subdirectories) {
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) walk(fd, extension);
    }
    ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor EXT\n");
        return 2;
    }
    const int top = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return 1;
    walk(top, argv[1]);
    std::fprintf(stderr, "files %llu bytes %llu\n", static_cast<unsigned long long>(files),
                 static_cast<unsigned long long>(bytes));
    return 0;
}
