#pragma once
// Globally unique identifiers of classes, interfaces and type libraries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/win_types.h"

namespace tgm {

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];

    friend bool operator==(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace com {

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex digits of either case);
// false, leaving *guid unchanged, for anything else.
bool ParseGuid(std::string_view text, GUID* guid);
bool ParseGuid(std::u16string_view text, GUID* guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits, as the registry holds it.
std::string FormatGuid(REFGUID guid);
std::u16string FormatGuidWide(REFGUID guid);

namespace detail {
consteval unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    throw "not a hex digit";
}
consteval std::uint64_t HexField(const char* s, int digits) {
    std::uint64_t v = 0;
    for (int i = 0; i < digits; ++i) v = v * 16 + HexValue(s[i]);
    return v;
}
}  // namespace detail

// A GUID constant written as its registry text; a malformed text fails to compile.
template <std::size_t N>
consteval GUID GuidLiteral(const char (&s)[N]) {
    static_assert(N == 39, "a GUID is written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        throw "malformed GUID";
    GUID g{};
    g.Data1 = static_cast<DWORD>(detail::HexField(s + 1, 8));
    g.Data2 = static_cast<WORD>(detail::HexField(s + 10, 4));
    g.Data3 = static_cast<WORD>(detail::HexField(s + 15, 4));
    g.Data4[0] = static_cast<BYTE>(detail::HexField(s + 20, 2));
    g.Data4[1] = static_cast<BYTE>(detail::HexField(s + 22, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<BYTE>(detail::HexField(s + 25 + 2 * i, 2));
    return g;
}

}  // namespace com
}  // namespace tgm
