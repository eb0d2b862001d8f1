#pragma once
// Play time of a game for this user, kept under the game's record in HKEY_CURRENT_USER: the
// seconds played in all (PlayTimeSeconds, REG_QWORD), the end of the last session (LastPlayed,
// ISO 8601 in UTC, REG_SZ), and which session was added last (LastSession), so that a session is
// never counted twice, also when two processes settle it.

#include <cstdint>
#include <string>

namespace tgm {

struct PlayTime {
    std::int64_t seconds = 0;
    std::string lastPlayed;  // empty when never played
};

// What is kept for the game (nothing kept reads as none played).
PlayTime ReadPlayTime(const std::string& gamesKey);

// Adds a session (its ID names it among the game's sessions) from started to ended, in seconds
// since the epoch, unless it was the last one added. The session's ID is written before its
// time, so a crash between the two can lose a session but never count one twice.
void AddPlaySession(const std::string& gamesKey, const std::string& sessionId, std::int64_t started,
                    std::int64_t ended);

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since the epoch.
std::string IsoUtc(std::int64_t seconds);

}  // namespace tgm
