#pragma once
// The game IDs of a published catalog, as written: the control keeps the first of two games
// with one ID and files a game without an ID under the empty one, so only the document shows
// what a player would miss.

#include <string>
#include <vector>

#include "host/site/site_documents.h"

namespace tgm::site {

// One line per problem, each starting with the game it concerns: a game without an ID, an ID
// given to several games, an ID that breaks the rule of game_id_rule.h.
std::vector<std::string> GameIdProblems(const std::vector<ListedGame>& games);

}  // namespace tgm::site
