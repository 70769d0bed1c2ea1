/*
 * Turns the text of a mount table into entries in one pass, over views that shrink from the front:
 * lines are cut off the table, then fields off the line. A mount point is copied and decoded only
 * after its line has passed the checks.
 */
#include "platform/files/mount_table.h"

#include <charconv>

namespace mirvo {
namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// A path field as the table writes it, its escapes undone.
std::string unescaped(std::string_view field) {
    std::string path;
    path.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A decoded character is not looked at again, so \134040 gives the text \040, not a space.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            path += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// The next field of `line`, taken off it.
std::string_view nextField(std::string_view& line) {
    const std::size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    // Once the line is used up, further calls return empty fields, which the caller's checks
    // reject.
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    return field;
}

template <typename Number>
bool number(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so 8x is refused only by the
    // comparison of end.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::vector<MountEntry> mountTableFrom(std::string_view table) {
    // Each line: mount id, parent id, major:minor, root, mount point, ...
    std::vector<MountEntry> entries;
    while (!table.empty()) {
        const std::size_t lineEnd = table.find('\n');
        std::string_view line = table.substr(0, lineEnd);
        table.remove_prefix(lineEnd == std::string_view::npos ? table.size() : lineEnd + 1);
        MountEntry entry;
        const std::string_view id = nextField(line);
        const std::string_view parent = nextField(line);
        const std::string_view device = nextField(line);
        nextField(line);  // the mounted directory's path within its file system
        const std::string_view point = nextField(line);
        const std::size_t colon = device.find(':');
        // The colon is checked before the split: npos + 1 wraps to 0, so a device of 8 would
        // otherwise pass as 8:8.
        if (!number(id, entry.id) || !number(parent, entry.parent) ||
            colon == std::string_view::npos || !number(device.substr(0, colon), entry.major) ||
            !number(device.substr(colon + 1), entry.minor) || point.empty() || point.front() != '/')
            continue;
        entry.point = unescaped(point);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace mirvo
