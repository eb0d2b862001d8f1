#pragma once
// A site's documents read as written, for the site tools: the products of a product list in
// document order with their names as given, and the Game elements of a catalog one by one,
// also those the control would drop (no ID, a repeated ID).

#include <optional>
#include <string>
#include <vector>

namespace tgm::site {

struct ListedProduct {
    std::string name;
    std::string url;
};

struct ListedGame {
    std::optional<std::string> id;  // nullopt: the Game has no ID element
    std::string url;
};

// Each reads the document at url (an address, or a path on disk) the way the control loads it;
// false with *cause set to why it could not (the words of the control's log).
bool ReadProductList(const std::string& url, std::vector<ListedProduct>* products,
                     std::string* cause);
bool ReadCatalogGames(const std::string& url, std::vector<ListedGame>* games, std::string* cause);

}  // namespace tgm::site
