/*
 * Keeps each game's play time for this user in the registry and adds finished sessions to the
 * total, skipping a session whose ID equals the one added last. ReadPlayTime and AddPlaySession
 * both get the total through ReadSeconds, which reads a missing, mistyped or negative total as
 * zero. IsoUtc formats a session's end for LastPlayed.
 */
#include "config/play_time.h"

#include <ctime>

#include "config/registry_functions.h"
#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"

namespace tgm {
namespace {

constexpr char kPlayTimeValue[] = "PlayTimeSeconds";
constexpr char kLastPlayedValue[] = "LastPlayed";
constexpr char kLastSessionValue[] = "LastSession";

std::int64_t ReadSeconds(HKEY key) {
    DWORD type = REG_NONE;
    std::int64_t seconds = 0;
    DWORD size = sizeof seconds;
    // A failed query, another type or size, or a negative count reads as 0, so a bad total starts
    // again from the next session.
    if (RegQueryValueExA(key, kPlayTimeValue, nullptr, &type, reinterpret_cast<BYTE*>(&seconds),
                         &size) != ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof seconds || seconds < 0)
        return 0;
    return seconds;
}

}  // namespace

std::string IsoUtc(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

PlayTime ReadPlayTime(const std::string& gamesKey) {
    PlayTime time;
    registry::UniqueKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, gamesKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return time;
    time.seconds = ReadSeconds(key.get());
    time.lastPlayed = ReadRegistryString(gamesKey, kLastPlayedValue, HKEY_CURRENT_USER);
    return time;
}

void AddPlaySession(const std::string& gamesKey, const std::string& sessionId, std::int64_t started,
                    std::int64_t ended) {
    // A repeated call for the last session added stops here and counts nothing again.
    if (ReadRegistryString(gamesKey, kLastSessionValue, HKEY_CURRENT_USER) == sessionId) return;
    if (WriteRegistryString(gamesKey, kLastSessionValue, sessionId, HKEY_CURRENT_USER) !=
        ERROR_SUCCESS)
        return;
    registry::UniqueKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, gamesKey.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) !=
        ERROR_SUCCESS)
        return;
    // The total last: a reader that sees it grow finds the session's end written too.
    WriteRegistryString(gamesKey, kLastPlayedValue, IsoUtc(ended), HKEY_CURRENT_USER);
    // A session whose end is not after its start adds 0. A session started at 1000 and ended at
    // 1600 adds 600 to the stored total.
    const std::int64_t total = ReadSeconds(key.get()) + (ended > started ? ended - started : 0);
    RegSetValueExA(key.get(), kPlayTimeValue, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&total),
                   sizeof total);
}

}  // namespace tgm
