#include "keys/key_decoder.h"

#include <array>
#include <cstddef>

namespace mirvo {
namespace {

constexpr std::uint8_t escapeByte = 27;
constexpr std::uint8_t deleteByte = 127;
constexpr std::uint8_t backspaceByte = 8;

// clang-format off
enum class Key : std::uint8_t {
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    home, end, up, down, left, right, pageUp, pageDown, insert, del, tab,
    none,
};
// clang-format on

// The PC scan codes of a key: unmodified, with Shift, Ctrl and Alt.
enum Column { plainColumn, shiftColumn, ctrlColumn, altColumn };
using ScanRow = std::array<std::uint8_t, 4>;

constexpr ScanRow functionRow(int n) {
    return {static_cast<std::uint8_t>(58 + n), static_cast<std::uint8_t>(83 + n),
            static_cast<std::uint8_t>(93 + n), static_cast<std::uint8_t>(103 + n)};
}

// clang-format off
constexpr std::array<ScanRow, 23> scanCodes = {{
    functionRow(1), functionRow(2), functionRow(3), functionRow(4), functionRow(5),
    functionRow(6), functionRow(7), functionRow(8), functionRow(9), functionRow(10),
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
    {71, 71, 119, 151},    // Home
    {79, 79, 117, 159},    // End
    {72, 72, 141, 152},    // Up
    {80, 80, 145, 160},    // Down
    {75, 75, 115, 155},    // Left
    {77, 77, 116, 157},    // Right
    {73, 73, 132, 153},    // PgUp
    {81, 81, 118, 161},    // PgDn
    {82, 82, 146, 162},    // Insert
    {83, 83, 147, 163},    // Delete
    {9, 15, 148, 165},     // Tab: unmodified it is the plain byte, never a sequence
}};
// clang-format on

constexpr KeyBytes noKey() {
    return {};
}
constexpr KeyBytes plainKey(std::uint8_t byte) {
    return {1, {byte, 0}};
}
constexpr KeyBytes extendedKey(std::uint8_t scan) {
    return {2, {0, scan}};
}

KeyBytes keyBytes(Key key, Column column) {
    if (key == Key::none) return noKey();
    return extendedKey(scanCodes[static_cast<int>(key)][column]);
}

// Alt plus a letter or digit (or Tab), as ESC and that byte; 0 when the key
// has no Alt scan code.
constexpr std::array<std::uint8_t, 128> altScanCodes = [] {
    std::array<std::uint8_t, 128> table{};
    constexpr const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    constexpr std::uint8_t rowStarts[] = {16, 30, 44};
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; rows[row][i] != '\0'; ++i) {
            const auto code = static_cast<std::uint8_t>(rowStarts[row] + i);
            table[static_cast<std::uint8_t>(rows[row][i])] = code;
            table[static_cast<std::uint8_t>(rows[row][i] - 'a' + 'A')] = code;
        }
    }
    for (int digit = 1; digit <= 9; ++digit)
        table['0' + digit] = static_cast<std::uint8_t>(119 + digit);
    table['0'] = 129;
    table['\t'] = 165;
    return table;
}();

// xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl,
// 8 Meta (taken as Alt). The strongest modifier picks the column. A value
// outside 1-16 names no key: -1.
int columnForModifier(int parameter) {
    if (parameter < 0 || parameter == 1) return plainColumn;
    if (parameter < 1 || parameter > 16) return -1;
    const int bits = parameter - 1;
    if (bits & (2 | 8)) return altColumn;
    if (bits & 4) return ctrlColumn;
    if (bits & 1) return shiftColumn;
    return plainColumn;
}

struct KeyName {
    int name;  // a number before '~', or a final byte
    Key key;
};

// The CSI n ~ forms: xterm's, and the Home and End of the Linux console (1, 4)
// and of rxvt (7, 8).
// clang-format off
constexpr KeyName tildeKeys[] = {
    {1, Key::home}, {2, Key::insert}, {3, Key::del}, {4, Key::end}, {5, Key::pageUp},
    {6, Key::pageDown}, {7, Key::home}, {8, Key::end},
    {11, Key::f1}, {12, Key::f2}, {13, Key::f3}, {14, Key::f4}, {15, Key::f5},
    {17, Key::f6}, {18, Key::f7}, {19, Key::f8}, {20, Key::f9}, {21, Key::f10},
    {23, Key::f11}, {24, Key::f12},
};

// The letter finals shared by the CSI and SS3 forms.
constexpr KeyName letterKeys[] = {
    {'A', Key::up}, {'B', Key::down}, {'C', Key::right}, {'D', Key::left},
    {'H', Key::home}, {'F', Key::end},
    {'P', Key::f1}, {'Q', Key::f2}, {'R', Key::f3}, {'S', Key::f4},
};
// clang-format on

template <std::size_t n>
constexpr Key lookUp(const KeyName (&table)[n], int name) {
    for (const KeyName& entry : table) {
        if (entry.name == name) return entry.key;
    }
    return Key::none;
}

Key tildeKey(int n) {
    return lookUp(tildeKeys, n);
}
Key letterKey(std::uint8_t final) {
    return lookUp(letterKeys, final);
}

// rxvt's lower-case arrow finals: a to d are up, down, right, left.
Key rxvtArrowKey(std::uint8_t final) {
    if (final < 'a' || final > 'd') return Key::none;
    constexpr Key arrows[] = {Key::up, Key::down, Key::right, Key::left};
    return arrows[final - 'a'];
}

// Up to two numeric parameters separated by ';'; an empty one is -1. False
// for anything else (private markers, intermediates, sub-parameters, more
// fields): such a sequence names no key.
struct Parameters {
    int count = 0;  // fields present, 0 when there were no parameter bytes
    int values[2] = {-1, -1};
};

bool parseParameters(const char* text, int length, Parameters& out) {
    if (length == 0) return true;
    out.count = 1;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ';') {
            if (out.count == 2) return false;
            ++out.count;
        } else if (c >= '0' && c <= '9') {
            int& value = out.values[out.count - 1];
            if (value < 0) value = 0;
            if (value > 1000) return false;
            value = value * 10 + (c - '0');
        } else {
            return false;
        }
    }
    return true;
}

KeyBytes modifiedKey(Key key, int modifier) {
    const int column = columnForModifier(modifier);
    if (column < 0) return noKey();
    return keyBytes(key, static_cast<Column>(column));
}

KeyBytes csiKey(const Parameters& p, std::uint8_t final) {
    const int first = p.values[0];
    const int second = p.values[1];
    switch (final) {
        case '~':
            return modifiedKey(tildeKey(first), second);
        case '$':  // rxvt: Shift
            return p.count == 1 ? keyBytes(tildeKey(first), shiftColumn) : noKey();
        case '^':  // rxvt: Ctrl
        case '@':  // rxvt: Ctrl+Shift
            return p.count == 1 ? keyBytes(tildeKey(first), ctrlColumn) : noKey();
        case 'Z': {
            if (first > 1) return noKey();
            // Shift+Tab; any further modifier only strengthens it.
            const int column = columnForModifier(second);
            if (column < 0) return noKey();
            return keyBytes(Key::tab,
                            column == plainColumn ? shiftColumn : static_cast<Column>(column));
        }
        case 'a':
        case 'b':
        case 'c':
        case 'd':
            return p.count == 0 ? keyBytes(rxvtArrowKey(final), shiftColumn) : noKey();
        default:
            if (first > 1) return noKey();
            return modifiedKey(letterKey(final), second);
    }
}

KeyBytes ss3Key(const Parameters& p, std::uint8_t final) {
    if (final >= 'a' && final <= 'd') {
        return p.count == 0 ? keyBytes(rxvtArrowKey(final), ctrlColumn) : noKey();
    }
    int modifier = p.values[0];  // ESC O A, and the older ESC O 5 A
    if (p.count == 2) {          // ESC O 1 ; 5 A
        if (p.values[0] > 1) return noKey();
        modifier = p.values[1];
    }
    return modifiedKey(letterKey(final), modifier);
}

}  // namespace

void KeyDecoder::startSequence(State state) {
    state_ = state;
    parameterLength_ = 0;
}

KeyBytes KeyDecoder::feed(std::uint8_t byte) {
    switch (state_) {
        case State::ground:
            if (byte == escapeByte) {
                startSequence(State::escape);
                return noKey();
            }
            return plainKey(byte == deleteByte ? backspaceByte : byte);

        case State::escape:
            if (byte == '[') {
                startSequence(State::csi);
                return noKey();
            }
            if (byte == 'O') {
                startSequence(State::ss3);
                return noKey();
            }
            // The first Escape stood alone; the second may begin a sequence.
            if (byte == escapeByte) return plainKey(escapeByte);
            state_ = State::ground;
            if (byte < altScanCodes.size() && altScanCodes[byte] != 0) {
                return extendedKey(altScanCodes[byte]);
            }
            return noKey();

        case State::csi:
        case State::ss3:
        case State::linuxFunction:
            break;
    }

    // Inside a sequence. Escape starts a new one; another control byte breaks
    // it off and counts as itself, so a lost final byte cannot eat Enter.
    if (byte == escapeByte) {
        startSequence(State::escape);
        return noKey();
    }
    if (byte < 0x20 || byte > 0x7E) {
        state_ = State::ground;
        return feed(byte);
    }
    if (state_ == State::linuxFunction) {
        state_ = State::ground;
        if (byte >= 'A' && byte <= 'E') return keyBytes(static_cast<Key>(byte - 'A'), plainColumn);
        return noKey();
    }
    if (state_ == State::csi && byte == '[' && parameterLength_ == 0) {
        state_ = State::linuxFunction;
        return noKey();
    }
    // Parameter and intermediate bytes run to a final byte (0x40-0x7E, or
    // rxvt's '$' in a CSI sequence).
    const bool final = byte >= 0x40 || (state_ == State::csi && byte == '$');
    if (!final) {
        if (parameterLength_ < maxParameters)
            parameters_[parameterLength_] = static_cast<char>(byte);
        if (parameterLength_ <= maxParameters) ++parameterLength_;
        return noKey();
    }
    return finishSequence(byte);
}

KeyBytes KeyDecoder::finishSequence(std::uint8_t final) {
    const State state = state_;
    state_ = State::ground;
    Parameters parameters;
    if (parameterLength_ > maxParameters ||
        !parseParameters(parameters_, parameterLength_, parameters)) {
        return noKey();
    }
    return state == State::csi ? csiKey(parameters, final) : ss3Key(parameters, final);
}

KeyBytes KeyDecoder::escapeTimeout() {
    const State state = state_;
    const bool bare = parameterLength_ == 0;
    state_ = State::ground;
    if (state == State::escape) return plainKey(escapeByte);
    // ESC O with nothing after it was Alt+Shift+O.
    if (state == State::ss3 && bare) return extendedKey(altScanCodes['o']);
    return noKey();
}

}  // namespace mirvo
