#pragma once
// A temporary directory tree for tests, removed again at the end, and the
// entries a test plants in one. Every test that needs a directory of its own
// takes a TempTree.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {

class TempTree {
  public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Writes a file (its directories created), bytes as given.
    std::filesystem::path file(std::string_view relative, std::string_view content);
    std::filesystem::path directory(std::string_view relative);

  private:
    std::filesystem::path root_;
};

std::string readFile(const std::filesystem::path& path);

// Makes a Unix socket file at `path` (its socket closed again: the name
// stays, and an open of it fails). A failure fails the test.
void makeSocket(const std::filesystem::path& path);

// The names in a directory in the order the system lists them ("." and ".."
// left out).
std::vector<std::string> listingOrder(const std::filesystem::path& directory);

}  // namespace mirvo
