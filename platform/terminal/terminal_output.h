#pragma once
// Bytes on their way to one terminal (or text) descriptor, and the few escape
// sequences the presenter sends. Text is buffered until flush(); a whole frame
// fits (a full 80x25 repaint with a colour change in every cell is about
// 30 KB), so a frame leaves in one write(). A descriptor that fails for good
// (a hang-up, a closed pipe) is written no more.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirvo {

class TerminalOutput {
  public:
    // Starts afresh on fd; -1 detaches (everything appended is dropped).
    void attach(int fd);
    int fd() const { return fd_; }
    bool attached() const { return fd_ >= 0; }

    void append(std::string_view text);
    void append(char c) { append(std::string_view(&c, 1)); }
    void appendNumber(int n);

    // As in escape_sequences.h.
    void appendAttribute(int from, std::uint8_t to);
    void appendMove(int row, int column);

    // Writes everything appended, retrying after signals; drops it when the
    // descriptor fails.
    void flush();

  private:
    int fd_ = -1;
    bool broken_ = false;
    std::size_t size_ = 0;
    char bytes_[1 << 16];
};

}  // namespace mirvo
