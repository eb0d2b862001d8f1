/*
 * Serves the module's texts from a fixed table searched by number; LoadStringA copies the first
 * entry whose id matches, cut at a UTF-8 boundary.
 */
#include "resources/string_table.h"

#include <cstring>
#include <string_view>

#include "platform/base/text.h"
#include "resources/public_identity.h"

namespace tgm {
namespace {

struct StringEntry {
    UINT id;
    const char* text;
};

// Add entries here; ids are unique.
constexpr StringEntry kStrings[] = {
    {IDS_PROJNAME, "TambleGameManager"},
    {IDS_REGKEY_SETTINGS, kSettingsKeyPath},
    {IDS_REGKEY_STREAM_SITES, "Software\\Quorvane\\TambleStream\\Sites"},
    {IDS_REGKEY_GAMES, "Software\\Quorvane\\Quorvane Online"},
};

}  // namespace

int LoadStringA(UINT id, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0) return 0;
    buffer[0] = '\0';
    for (const StringEntry& entry : kStrings) {
        if (entry.id != id) continue;
        // Example: bufferSize 5 allows at most 4 bytes, and the prefix may be shorter so that a
        // multi-byte sequence is not split.
        std::size_t length =
            text::Utf8PrefixLength(entry.text, static_cast<std::size_t>(bufferSize) - 1);
        std::memcpy(buffer, entry.text, length);
        buffer[length] = '\0';
        return static_cast<int>(length);
    }
    return 0;
}

}  // namespace tgm
