/*
 * Checks what a terminal emulator shows against the global screen buffer, read as it stands at the
 * call. The fixture resets that buffer and the cursor before each test. Tests feed takeOutput's
 * bytes to the emulator first, then compare.
 */
#include "support/terminal_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "platform/terminal/terminal.h"
#include "screen/cp437.h"
#include "screen/screen_buffer.h"

namespace mirvo::test {

ExpectedScreen mirrored(const VtermScreen& terminal, int top) {
    // Rows above `top` are left out, so `top + row` stays inside the buffer.
    ExpectedScreen want(std::min(screenRows - top, terminal.rows()),
                        std::min(screenColumns, terminal.columns()));
    for (int row = 0; row < want.rows(); ++row) {
        for (int column = 0; column < want.columns(); ++column) {
            const Cell cell = screenCells()[top + row][column];
            const int attribute = cellAttribute(cell);
            // Attribute 0x9E gives foreground 14, background 1 and blink: bit 7 is kept out of the
            // background.
            want.at(row, column) = {std::string(cp437Utf8(cellCharacter(cell))), attribute & 0x0F,
                                    attribute >> 4 & 0x07, (attribute & 0x80) != 0};
        }
    }
    return want;
}

void expectMirrored(const VtermScreen& terminal, int top) {
    EXPECT_EQ(differences(terminal, mirrored(terminal, top)), "");
}

void PresenterTest::SetUp() {
    fd_ = ::memfd_create("terminal", 0);
    ASSERT_GE(fd_, 0);
    std::fill(&screenCells()[0][0], &screenCells()[0][0] + screenRows * screenColumns,
              makeCell(' ', 0x07));
    screenCursor = {};
}

void PresenterTest::TearDown() {
    terminalStopForTest();
    ::close(fd_);
}

std::string PresenterTest::takeOutput() {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        // pread leaves the descriptor's own offset alone, so later writes still land after the
        // earlier ones.
        const ssize_t got = ::pread(fd_, buffer, sizeof buffer, read_);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        read_ += got;
    }
    return bytes;
}

}  // namespace mirvo::test
