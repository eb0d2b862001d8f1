/*
 * Lists the ID problems of a catalog's games in catalog order. A first pass counts each ID's uses;
 * the second reports each ID once, at its first game, so three games with ID a give one line "a: 3
 * games have this ID", followed by any rule problem of a. A game with no ID or an empty one is
 * reported every time, by its 1-based position.
 */
#include "host/site/catalog_ids.h"

#include <map>
#include <set>

#include "host/site/game_id_rule.h"

namespace tgm::site {

std::vector<std::string> GameIdProblems(const std::vector<ListedGame>& games) {
    std::vector<std::string> problems;
    std::map<std::string, int> uses;
    std::set<std::string> said;
    for (const auto& game : games)
        if (game.id) ++uses[*game.id];
    for (std::size_t i = 0; i < games.size(); ++i) {
        const ListedGame& game = games[i];
        const std::string place = "game " + std::to_string(i + 1) + " of the catalog";
        if (!game.id || game.id->empty()) {
            problems.push_back(place + " (URL " + (game.url.empty() ? "none" : game.url) +
                               "): it has no ID, so no page can name it");
            continue;
        }
        const std::string& id = *game.id;
        if (!said.insert(id).second) continue;
        if (uses[id] > 1)
            problems.push_back(id + ": " + std::to_string(uses[id]) +
                               " games have this ID; players get only the first");
        if (auto problem = GameIdProblem(id)) problems.push_back(id + ": " + *problem);
    }
    return problems;
}

}  // namespace tgm::site
