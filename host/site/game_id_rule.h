#pragma once
// The game IDs a site gives its games. The control takes any text, but a page lists games as
// IDs joined by ";", the installed records sit in registry keys named after them, and a player
// types them on a command line: an ID of letters, digits, '-', '_' and '.' works everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace tgm::site {

inline constexpr char kGameIdRule[] = "letters, digits, '-', '_' and '.'";

// What keeps id from being used by every player, in words that name it; nullopt when nothing.
std::optional<std::string> GameIdProblem(std::string_view id);

}  // namespace tgm::site
