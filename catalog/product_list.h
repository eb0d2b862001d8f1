#pragma once
// The global product list: product name -> URL of that product's game catalog.
//
// Loaded the first time a catalog URL is needed, then kept for the life of its owner (the
// process-wide settings object). A failed load leaves it not loaded, so the next request tries
// again. Names are stored lower-cased (ASCII letters only); the last Product of a name wins.
// The settings object publishes it once loaded and never changes a published list.

#include <string>
#include <unordered_map>

namespace tgm {

class XMLDOMDocument;
struct SignatureCheck;

struct ProductEntry {
    std::string ProductName;  // lower-cased
    std::string URL;          // as read
};

class CProductList {
  public:
    // Fetches and parses the list at url (label "Product List"); true marks the list loaded.
    // A false result leaves `loaded` as it was; entries stored before a failing Product stay.
    // With a signature check, only a list its signature vouches for is read.
    bool Load(const std::string& url, SignatureCheck* signature = nullptr);
    // The parser of the list document; logs its own failures.
    bool ParseProducts(XMLDOMDocument& document);
    // URL stored for the product (compared after lower-casing), or empty text.
    std::string FindCatalogUrl(const std::string& productId) const;
    // The catalog URL of productId, loading the list from listUrl first if it isn't loaded yet.
    // Empty text when the list can't be loaded or has no such product.
    std::string GetCatalogUrl(const std::string& listUrl, const std::string& productId,
                              SignatureCheck* signature = nullptr);

    bool IsLoaded() const { return loaded; }
    // Whether the loaded list was read through a signature check that passed.
    bool IsVerified() const { return verified; }
    const std::unordered_map<std::string, std::string>& Entries() const { return entries; }

  private:
    std::unordered_map<std::string, std::string> entries;
    bool loaded = false;
    bool verified = false;
};

}  // namespace tgm
