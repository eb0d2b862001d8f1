/*
 * Copies text byte by byte, turning CR and LF into named escapes and the other control bytes into
 * two-digit hex escapes.
 */
#include "logging/log_escape.h"

namespace tgm {

std::string EscapeForLog(std::string_view outside) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(outside.size());
    for (const char c : outside) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace tgm
