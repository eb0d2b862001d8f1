#pragma once
// The last catalog that loaded for each product, kept in the user's cache folder so that a host
// that asks for it can list the games and launch installed ones while the site can't be read.
// Kept as it loaded: the product list's entry (product and catalog address) and the catalog
// document, with the time it was saved; one file per product, private to the user, replaced in
// one step. A saved catalog older than kSavedCatalogDays is never used, and goes when found.

#include <cstdint>
#include <string>

namespace tgm {

inline constexpr std::int64_t kSavedCatalogDays = 30;

struct SavedCatalog {
    std::string productId;  // lower-cased, as the product list names it
    std::string catalogUrl;
    std::string document;
    std::int64_t savedAt = 0;  // seconds since 1970-01-01 UTC
};

// Keeps `saved` as its product's saved catalog. False (with the thread's last error) when there
// is no cache folder, a text can't be kept on its line, or the file can't be written. The same
// address and document that this process saved less than an hour (of savedAt) ago are left as
// they are, while their file is there.
bool SaveCatalog(const SavedCatalog& saved);

enum class SavedState { Missing, Fresh, Expired };
// The product's saved catalog as of `now`: Fresh fills `saved`; Expired also fills it (for its
// date) and removes the file.
SavedState FindSavedCatalog(const std::string& productId, std::int64_t now, SavedCatalog& saved);

// When it was saved, as a person reads it: "2024-05-01 14:03 UTC".
std::string SavedTime(std::int64_t savedAt);

}  // namespace tgm
