#include "platform/terminal/keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "keys/key_decoder.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal.h"

namespace mirvo {
namespace {

// Long enough for an escape sequence split over a slow link, short enough
// that a lone Escape still feels immediate.
constexpr int escapeWaitMilliseconds = 100;
constexpr std::uint8_t escapeKey = 27;

KeyDecoder decoder;
// The second byte of a two-byte key, handed out by the next call.
std::uint8_t queuedKey = 0;
bool keyQueued = false;
// Bytes read but not yet decoded (a paste, a pipe's contents).
std::uint8_t input[256];
std::size_t inputSize = 0;
std::size_t inputUsed = 0;
bool inputEnded = false;

// Raw mode at least for as long as a key is awaited (a KeyPrompt around it
// holds it longer).
class KeyWait {
  public:
    KeyWait() { terminalBeginKeyWait(); }
    ~KeyWait() { terminalEndKeyWait(); }
    KeyWait(const KeyWait&) = delete;
    KeyWait& operator=(const KeyWait&) = delete;
};

enum class ReadResult { bytes, timedOut, ended };

// How often a key wait in the background looks whether the terminal is the
// program's again.
constexpr int backgroundLookMilliseconds = 100;

// Waits for standard input (forever, or timeoutMilliseconds) and reads what is
// there. A signal interrupts the wait to be acted on, then the wait goes on.
ReadResult readInput(int timeoutMilliseconds) {
    for (;;) {
        checkSignals();
        // In the background the terminal is the shell's: it is looked at
        // again now and then, and read only once it is taken back.
        const bool readable = terminalKeysReadable();
        // A signal that comes between the check and the wait still wakes it:
        // its handler writes to the wake descriptor.
        pollfd ready[2] = {{readable ? 0 : -1, POLLIN, 0}, {signalWakeDescriptor(), POLLIN, 0}};
        const int wait = readable ? timeoutMilliseconds : backgroundLookMilliseconds;
        const int count = ::poll(ready, ready[1].fd >= 0 ? 2 : 1, wait);
        if (count < 0) {
            if (errno == EINTR) continue;
            return ReadResult::ended;
        }
        if (count == 0 && !readable) continue;
        if (count == 0) return ReadResult::timedOut;
        if (ready[0].revents == 0) continue;
        const ssize_t got = ::read(0, input, sizeof input);
        if (got > 0) {
            inputSize = static_cast<std::size_t>(got);
            inputUsed = 0;
            return ReadResult::bytes;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // End of input, no input at all, or a read error.
        return ReadResult::ended;
    }
}

std::uint8_t deliver(const KeyBytes& key) {
    if (key.count == 2) {
        queuedKey = key.bytes[1];
        keyQueued = true;
    }
    return key.bytes[0];
}

}  // namespace

KeyPrompt::KeyPrompt(std::string_view question) {
    terminalBeginKeyWait();
    terminalPlainQuestion(question);
}

KeyPrompt::~KeyPrompt() {
    terminalEndKeyWait();
}

std::uint8_t readKey() {
    if (keyQueued) {
        keyQueued = false;
        return queuedKey;
    }
    // Raw mode before the prompt shows: a Ctrl+C typed the moment it appears
    // must arrive as a key, not as a signal.
    const KeyWait wait;
    terminalRepaint();
    for (;;) {
        if (inputUsed < inputSize) {
            const KeyBytes key = decoder.feed(input[inputUsed++]);
            if (key.count > 0) return deliver(key);
            continue;
        }
        if (inputEnded) {
            // Escape at the very end is the Escape key; after it, and for
            // every later call, the end of input counts as Escape too.
            const KeyBytes key = decoder.waiting() ? decoder.escapeTimeout() : KeyBytes{};
            return key.count > 0 ? deliver(key) : escapeKey;
        }
        switch (readInput(decoder.waiting() ? escapeWaitMilliseconds : -1)) {
            case ReadResult::bytes:
                break;
            case ReadResult::timedOut:
                if (const KeyBytes key = decoder.escapeTimeout(); key.count > 0) {
                    return deliver(key);
                }
                break;
            case ReadResult::ended:
                inputEnded = true;
                break;
        }
    }
}

}  // namespace mirvo
