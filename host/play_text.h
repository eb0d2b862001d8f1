#pragma once
// Play time and moments for people: how long a game was played, and when, in local time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tgm::host {

// What a table shows where there is nothing to show (a game never played).
inline constexpr const char* kNothing = "\u2014";

// "45 s", "12 min", "1 h 05 min"; kNothing when never played.
std::string FormatPlayTime(std::int64_t seconds, bool everPlayed);

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SSZ"; nullopt for any other text.
std::optional<std::int64_t> ParseIsoUtc(std::string_view text);

// "2024-05-01 14:03:22" in local time.
std::string LocalTime(std::int64_t seconds);

}  // namespace tgm::host
