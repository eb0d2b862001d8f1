#pragma once
// A site's documents read as written, for the site tools: the products of a product list in
// document order with their names as given, and the Game elements of a catalog one by one,
// also those the control would drop (no ID, a repeated ID).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/minisign.h"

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

// The signature of the document at url (labelled as catalog/xml_document.h labels it) checked as
// the control checks it with key as its only key: the signed version, or nullopt with *cause set
// to the control's words for why the document is not trusted.
std::optional<std::int64_t> SignedVersion(const std::string& url, const char* label,
                                          const minisign::PublicKey& key, std::string* cause);

}  // namespace tgm::site
