/*
 * Drives libvterm and reads its state back. Input given to feed makes libvterm call the functions
 * in Hooks, which record title, cursor visibility, bells, scrolled lines and replies in the
 * object. Cells and the cursor position are not recorded but asked of libvterm at each call. Since
 * libvterm keeps the object's address for those callbacks, the object must stay where it was
 * built.
 */
#include "support/vterm_screen.h"

#include <vterm.h>

namespace mirvo::test {

namespace {

// libvterm marks the cell after a double-width character with this value.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFF;

// Picks one to four bytes by the size of the code point: U+2592 falls in the three-byte range and
// becomes E2 96 92.
void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int pcColour(const VTermColor& colour) {
    // Tested first because the default flags sit beside an ordinary index or RGB value, which
    // would otherwise be taken for a chosen colour.
    if (colour.type & VTERM_COLOR_DEFAULT_MASK) return kDefaultColour;
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
        // ANSI index 1, red, becomes 4, and index 12, bright blue, becomes 9.
        return pcColourFromAnsi(colour.indexed.idx);
    }
    return kOtherColour;
}

}  // namespace

// Static functions, because libvterm takes plain C function pointers; `user` carries the
// VtermScreen. Being nested gives them access to its private fields.
struct VtermScreen::Hooks {
    static int setProperty(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<VtermScreen*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
        if (prop == VTERM_PROP_TITLE) self->title_ = value->string ? value->string : "";
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<VtermScreen*>(user)->bells_;
        return 1;
    }
    static int pushLine(int, const VTermScreenCell*, void* user) {
        ++static_cast<VtermScreen*>(user)->scrolledLines_;
        return 1;
    }
    static void output(const char* bytes, std::size_t length, void* user) {
        static_cast<VtermScreen*>(user)->replies_.append(bytes, length);
    }
    static constexpr VTermScreenCallbacks kCallbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = setProperty,
        .bell = bell,
        .resize = nullptr,
        .sb_pushline = pushLine,
        .sb_popline = nullptr,
    };
};

VtermScreen::VtermScreen(int rows, int columns)
    : vterm_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, Hooks::output, this);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_set_callbacks(screen_, &Hooks::kCallbacks, this);
    // libvterm wants the screen reset before its first use. The callbacks are already in place by
    // then.
    vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
    // This frees the screen as well, which belongs to vterm_.
    vterm_free(vterm_);
}

void VtermScreen::feed(std::string_view bytes) {
    // An escape sequence may be split between two calls, as libvterm keeps its parser state.
    vterm_input_write(vterm_, bytes.data(), bytes.size());
}

void VtermScreen::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vterm_, rows, columns);
}

VtermCell VtermScreen::cell(int row, int column) const {
    VTermScreenCell raw{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw);
    VtermCell cell;
    cell.codePoint = raw.chars[0];
    if (raw.chars[0] == 0) {
        // Never written or erased: the text is a blank, while codePoint stays 0 to tell it from a
        // written space.
        cell.text = " ";
        cell.codePoint = 0;
    } else if (raw.chars[0] != kWideContinuation) {
        // A cell may hold a base character with combining ones; the list ends at a zero or when
        // the array is full.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) {
            appendUtf8(cell.text, raw.chars[i]);
        }
    }
    cell.foreground = pcColour(raw.fg);
    cell.background = pcColour(raw.bg);
    cell.blink = raw.attrs.blink != 0;
    cell.bold = raw.attrs.bold != 0;
    cell.reverse = raw.attrs.reverse != 0;
    return cell;
}

std::string VtermScreen::rowText(int row) const {
    std::string text;
    for (int column = 0; column < columns_; ++column)
        text += cell(row, column).text;
    // For an all-blank row the search gives npos, and npos + 1 wraps to 0, which erases
    // everything.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string VtermScreen::text() const {
    std::string text;
    for (int row = 0; row < rows_; ++row)
        text += rowText(row) + '\n';
    return text;
}

VtermPosition VtermScreen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return {pos.row, pos.col};
}

std::string VtermScreen::takeReplies() {
    std::string replies;
    // Swapping empties the buffer, so each reply is handed out once.
    replies.swap(replies_);
    return replies;
}

}  // namespace mirvo::test
