#pragma once
// Keys, one byte at a time, as a DOS program reads them.

#include <cstdint>
#include <string_view>

namespace mirvo {

// Waits for one key without echo and returns 0-255. A cursor, editing or
// function key comes as two calls: 0, then its PC scan code. End of input (or
// no input at all, or a read error) gives 27, Escape. Repaints the screen
// before waiting.
std::uint8_t readKey();

// A prompt that takes keys until one is accepted: raw mode holds from before
// it is shown until it ends, across every readKey in between, so a signal key
// in a paste (Ctrl+C, Ctrl+\) is a key like any other and no signal slips in
// between two keys. When no screen can show the question (plain mode) and a
// user sits at a terminal, the question is written there as one line first.
class KeyPrompt {
  public:
    explicit KeyPrompt(std::string_view question);
    ~KeyPrompt();
    KeyPrompt(const KeyPrompt&) = delete;
    KeyPrompt& operator=(const KeyPrompt&) = delete;
};

}  // namespace mirvo
