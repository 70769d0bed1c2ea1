#pragma once
// Turns the bytes a terminal sends for keys into DOS key bytes: a plain key is
// its byte (DEL is Backspace, 8), a cursor, editing or function key is 0 and
// then its PC scan code, Escape followed at once by a letter or digit is Alt
// plus that key. Pure: no I/O and no clock; the reader reports the silence
// after an Escape with escapeTimeout().

#include <cstdint>

namespace mirvo {

// The key bytes that one input byte (or the timeout) completed: none, one, or
// two (0 and a scan code).
struct KeyBytes {
    std::uint8_t count = 0;
    std::uint8_t bytes[2] = {};
};

class KeyDecoder {
  public:
    // Takes the next input byte. An escape sequence gives its key when its
    // last byte arrives; a sequence that names no key gives nothing, however
    // long it runs.
    KeyBytes feed(std::uint8_t byte);

    // No byte came for about 100 ms (or the input ended): a lone Escape is
    // the Escape key, 27; ESC O is Alt+O; any other unfinished sequence is
    // dropped.
    KeyBytes escapeTimeout();

    // True while a sequence has begun: the reader waits at most about 100 ms
    // for its next byte before calling escapeTimeout().
    bool waiting() const { return state_ != State::ground; }

  private:
    enum class State : std::uint8_t { ground, escape, csi, ss3, linuxFunction };

    KeyBytes finishSequence(std::uint8_t final);
    void startSequence(State state);

    State state_ = State::ground;
    // The parameter and intermediate bytes of the sequence under way; a
    // longer one names no key and is only swallowed.
    static constexpr int maxParameters = 16;
    char parameters_[maxParameters] = {};
    int parameterLength_ = 0;
};

}  // namespace mirvo
