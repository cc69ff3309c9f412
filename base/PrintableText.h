// Text from outside, such as a member's name read from an archive, shown on a
// terminal or written into a log: a control character could move the
// terminal's cursor, recolour the screen or start a forged log line, so each
// becomes \xNN. Every other byte, UTF-8 included, stays as it is.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvane::base {

inline std::string EscapeControlCharacters(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace kelvane::base
