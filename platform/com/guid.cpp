/*
 * Converts GUIDs to and from their braced registry text. One template parser serves narrow and
 * UTF-16 input by checking length, braces and dash positions and packing pairs of hex digits into
 * 16 bytes in text order. It then splits those bytes into the GUID fields. Formatting writes
 * upper-case digits and widens the same text for UTF-16.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace tgm::com {
namespace {

template <class Char>
bool ParseGuidText(std::basic_string_view<Char> s, GUID* guid) {
    if (s.size() != 38 || s[0] != '{' || s[37] != '}') return false;
    BYTE bytes[16];
    int n = 0;
    unsigned current = 0;
    int digits = 0;
    for (std::size_t i = 1; i < 37; ++i) {
        Char c = s[i];
        // Dashes sit at fixed offsets 9, 14, 19 and 24, so they split the 32 digits 8-4-4-4-12.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') return false;
            continue;
        }
        unsigned v;
        if (c >= '0' && c <= '9')
            v = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        current = current * 16 + v;
        // Every two digits make one byte, so the 32 digits fill bytes[0..15] exactly.
        if (++digits == 2) {
            bytes[n++] = static_cast<BYTE>(current);
            current = 0;
            digits = 0;
        }
    }
    GUID g{};
    // Data1 to Data3 are read most significant byte first: text starting "{01020304-" gives Data1
    // 0x01020304.
    g.Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    *guid = g;
    return true;
}

}  // namespace

// A null output pointer makes the parse fail without reading the text.
bool ParseGuid(std::string_view text, GUID* guid) { return guid && ParseGuidText(text, guid); }
bool ParseGuid(std::u16string_view text, GUID* guid) { return guid && ParseGuidText(text, guid); }

std::string FormatGuid(REFGUID g) {
    // The text is 38 characters plus the terminator, which fits in 40.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buffer;
}

std::u16string FormatGuidWide(REFGUID guid) {
    std::string narrow = FormatGuid(guid);
    // The formatted text is plain ASCII, so widening each char gives the same characters in
    // UTF-16.
    return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace tgm::com
