#pragma once
// The game catalog of the current product: GameRecords keyed by ID, in ascending byte order
// of the IDs, plus the product's settings. Loaded by the process-wide settings object; each
// control then reads a copy of its own that nothing changes, so no lock. Workers get copies of
// records (FindGame), never the catalog.

#include <map>
#include <string>
#include <string_view>

#include "catalog/game_record.h"
#include "catalog/xml_document.h"

namespace tgm {

class XMLDOMDocument;

class CGameCatalog {
  public:
    using GameMap = std::map<std::string, GameRecord>;

    // Fetches and parses the catalog at url (label "AutoUpdate"): ParseSettings, then, only if
    // it succeeded, ParseGames. A failure before ParseSettings leaves the catalog as it was.
    // A catalog named by a product list comes over http or https only (Remote); a local file
    // serves where one is given on purpose (tests, benchmarks).
    // With a signature check, only a catalog its signature vouches for is read.
    // With document, the catalog's bytes as they came are put there (to be kept for later).
    bool Load(const std::string& url, DocumentSource source = DocumentSource::Remote,
              SignatureCheck* signature = nullptr, std::string* document = nullptr);
    // Parses a catalog kept from an earlier Load, with the same checks.
    bool LoadText(std::string_view document);
    // Reads productName and tambleStreamSite; false (with its line) when either is missing.
    bool ParseSettings(XMLDOMDocument& document);
    // Replaces the games with the document's Game elements. Always true.
    bool ParseGames(XMLDOMDocument& document);

    // Copies the record with exactly this ID into record; leaves record alone otherwise.
    void FindGame(const std::string& id, GameRecord& record) const;
    std::string GetTambleStreamSite() const { return tambleStreamSite; }
    std::string GetProductName() const { return productName; }
    // Every ID in ascending order joined by ";"; empty for an empty catalog.
    std::string GetGameIdList() const;
    // All records in ascending ID order.
    const GameMap& Games() const { return games; }

  private:
    GameMap games;
    std::string tambleStreamSite;
    std::string productName;
};

}  // namespace tgm
