/*
 * Turns play durations and UTC timestamps into text for people. FormatPlayTime picks seconds,
 * minutes, or hours with zero-padded minutes. ParseIsoUtc accepts only one exact timestamp shape
 * and converts it to epoch seconds, and LocalTime renders epoch seconds in local time.
 */
#include "host/play_text.h"

#include <charconv>
#include <ctime>

namespace tgm::host {

std::string FormatPlayTime(std::int64_t seconds, bool everPlayed) {
    // A game that was played reads "0 s" even at zero seconds; only an unplayed game with no time
    // shows kNothing.
    if (!everPlayed && seconds <= 0) return kNothing;
    if (seconds < 60) return std::to_string(seconds < 0 ? 0 : seconds) + " s";
    const std::int64_t minutes = seconds / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    const std::int64_t rest = minutes % 60;
    // Example: 3725 s gives 62 min, which prints as "1 h 02 min". The remainder is padded to two
    // digits.
    return std::to_string(minutes / 60) + " h " + (rest < 10 ? "0" : "") + std::to_string(rest) +
           " min";
}

std::optional<std::int64_t> ParseIsoUtc(std::string_view text) {
    // Digits at every place but these.
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        // This cannot fail, because the shape check above already made every field all digits.
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    std::tm utc{};
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    utc.tm_hour = number(11, 2);
    utc.tm_min = number(14, 2);
    utc.tm_sec = number(17, 2);
    // Day 31 passes for every month, and second 60 passes for a leap second. timegm normalises
    // these, so 2023-02-31 lands on 3 March.
    if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
        utc.tm_min > 59 || utc.tm_sec > 60)
        return std::nullopt;
    // timegm reads the fields as UTC, whereas mktime would apply the local zone.
    return static_cast<std::int64_t>(timegm(&utc));
}

std::string LocalTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace tgm::host
