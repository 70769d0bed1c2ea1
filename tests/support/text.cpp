/*
 * Upper-cases a copy by plain ASCII arithmetic, whatever the locale.
 */
#include "support/text.h"

namespace mirvo {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace mirvo
