#pragma once
// The terminal part's unit tests: the terminal session and its presenter
// write to a memory file as to a terminal; a test takes the bytes written
// since it last looked, feeds them to a terminal emulator, and compares the
// emulator's cells with the screen buffer's.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "support/expected_screen.h"
#include "support/vterm_screen.h"

namespace mirvo::test {

// The terminal's top-left cells as screenCells shows them from its row `top`
// on: each code as its code page 437 glyph (0x00 a blank), the attribute's
// colours and blink.
ExpectedScreen mirrored(const VtermScreen& terminal, int top = 0);

// Compares the terminal's top-left cells with screenCells from its row `top`
// on: glyph, colours, blink.
void expectMirrored(const VtermScreen& terminal, int top = 0);

// Each test starts with a memory file for the terminal, the screen buffer
// blank in light grey on black and its cursor at the top-left corner, and
// ends with the terminal session back to its state before any start.
class PresenterTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The bytes the presenter wrote since the last call.
    std::string takeOutput();

    int fd_ = -1;
    off_t read_ = 0;
};

}  // namespace mirvo::test
