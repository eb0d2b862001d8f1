/*
 * Checks a game ID in a fixed order: empty first, then ';' (which splits a game list), then each
 * character against Allowed. The first rule broken becomes the message, and nullopt means the ID
 * passes.
 */
#include "host/site/game_id_rule.h"

namespace tgm::site {
namespace {

bool Allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

}  // namespace

std::optional<std::string> GameIdProblem(std::string_view id) {
    if (id.empty()) return "the ID is empty";
    const std::string shown = "the ID '" + std::string(id) + "'";
    // ';' is tested before the character loop so that its message names the list separator rather
    // than quoting the general rule.
    if (id.find(';') != std::string_view::npos)
        return shown + " holds ';', which separates the IDs of a game list";
    for (char c : id)
        if (!Allowed(c)) return shown + " holds characters other than " + kGameIdRule;
    return std::nullopt;
}

}  // namespace tgm::site
