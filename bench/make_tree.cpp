// Builds the bench's shaped trees, each level relative to the one before so
// that no path grows long:
//   make_tree chain DIR LEVELS   LEVELS nested directories named "d"
//   make_tree comb DIR LEVELS    the same, each level also holding "s"
//   make_tree wide DIR NAMES     NAMES files of 20-byte names in DIR
//   make_tree deep DIR LEVELS    LEVELS nested directories of ten-character
//                                names, here.txt in the deepest only
// Every 1000th level of a chain or comb holds here.txt; DIR must exist.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool writeFile(int dir, const char* name, const std::string& content) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_tree chain|comb|wide|deep DIR COUNT\n");
        return 2;
    }
    const std::string shape = argv[1];
    const long count = std::strtol(argv[3], nullptr, 10);
    int fd = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    if (shape == "wide") {
        char name[48];
        for (long i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "file-%06ld-abcde.txt", i);
            if (!writeFile(fd, name, "")) return 1;
        }
        return ::close(fd) == 0 ? 0 : 1;
    }
    const char* const name = shape == "deep" ? "level-abcd" : "d";
    for (long level = 1; level <= count; ++level) {
        if (shape == "comb" && ::mkdirat(fd, "s", 0755) != 0) return 1;
        if (::mkdirat(fd, name, 0755) != 0) return 1;
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (next < 0) return 1;
        fd = next;
        if (shape == "deep") {
            if (level == count && !writeFile(fd, "here.txt", "while at the bottom\n")) return 1;
            continue;
        }
        if (level % 1000 == 0 &&
            !writeFile(fd, "here.txt", "while at " + std::to_string(level) + "\n"))
            return 1;
    }
    return ::close(fd) == 0 ? 0 : 1;
}
