/*
 * Fills a CGameCatalog from the auto-update XML: both product settings must be present, and then
 * every /Response/Games/Game element becomes a GameRecord keyed by its ID. Load and LoadText run
 * the same ParseSettings-then-ParseGames pair, so a missing setting stops parsing before the game
 * map is touched. A missing child element just leaves the record's default, and only a malformed
 * Length is reported.
 */
#include "catalog/game_catalog.h"

#include "catalog/xml_document.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "platform/base/text.h"
#include "platform/xml/xml.h"

namespace tgm {
namespace {

// Decimal digits only, at least one; values past 32 bits saturate.
bool ParseLength(const std::string& text, DWORD& value) {
    // An empty text or any non-digit character fails and leaves value untouched.
    if (text.empty()) return false;
    std::uint64_t total = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        total = total * 10 + static_cast<unsigned>(c - '0');
        // Example: "4294967296" reaches 0x100000000 and is clamped there through any later digits,
        // so value becomes 0xFFFFFFFF. total never exceeds 0x100000000 before the next multiply,
        // so the uint64 arithmetic cannot wrap.
        if (total > 0xFFFFFFFFu) total = 0x100000000u;  // stays saturated, never overflows
    }
    value = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total);
    return true;
}

// Whether a step of reading a setting gave its value; when not, the line saying why.
bool SettingStepDone(HRESULT hr) {
    if (xml::Failed(hr)) {
        Logger().Error("Unable to retrieve data from the auto-update file.");
        return false;
    }
    // A code that is neither a failure nor kOk counts as bad data, not as a missing read.
    if (hr != xml::kOk) {
        Logger().Error("Invalid data in the auto-update file.");
        return false;
    }
    return true;
}

// Reads one product setting; false (with its line) when it can't be had.
bool ReadSetting(XMLDOMDocument& document, const char* path, std::string& field) {
    XMLDOMNode node;
    if (!SettingStepDone(document.selectSingleNode(std::string_view(path), &node))) return false;
    std::string value;
    if (!SettingStepDone(node.get_text(&value))) return false;
    // field is assigned only after both steps succeed, so a failure leaves its previous value.
    field = std::move(value);
    return true;
}

}  // namespace

bool CGameCatalog::Load(const std::string& url, DocumentSource source, SignatureCheck* signature,
                        std::string* document) {
    return LoadXmlDocument(
        url, kAutoUpdateLabel, source,
        [this](XMLDOMDocument& doc) { return ParseSettings(doc) && ParseGames(doc); }, signature,
        document);
}

bool CGameCatalog::LoadText(std::string_view document) {
    return ParseXmlText(document, kAutoUpdateLabel, [this](XMLDOMDocument& doc) {
        return ParseSettings(doc) && ParseGames(doc);
    });
}

bool CGameCatalog::ParseSettings(XMLDOMDocument& document) {
    return ReadSetting(document, "Response/Settings/ProductName", productName) &&
           ReadSetting(document, "Response/Settings/TambleStreamSite", tambleStreamSite);
}

bool CGameCatalog::ParseGames(XMLDOMDocument& document) {
    // The map is cleared first, so a document whose Game list can't be selected or counted yields
    // an empty catalog but still returns true.
    games.clear();
    XMLDOMNodeList list;
    LONG length = 0;
    if (xml::Failed(document.selectNodes(u"/Response/Games/Game", &list)) ||
        xml::Failed(list.get_length(&length)))
        return true;

    struct TextField {
        const char* name;
        std::string GameRecord::*field;
    };
    static const TextField kBefore[] = {{"ID", &GameRecord::ID}, {"URL", &GameRecord::URL}};
    static const TextField kAfter[] = {
        {"Digest", &GameRecord::Digest},
        {"InstallPathKey", &GameRecord::InstallPathKey},
        {"UninstallPathKey", &GameRecord::UninstallPathKey},
        {"CurrentPathKey", &GameRecord::CurrentPathKey},
        {"AlternateParamKey", &GameRecord::AlternateParamKey},
        {"AlternateResultsKey", &GameRecord::AlternateResultsKey},
        {"AlternateScoreName", &GameRecord::AlternateScoreName},
        {"AlternateTokenName", &GameRecord::AlternateTokenName},
        {"AlternateTokenEnableName", &GameRecord::AlternateTokenEnableName},
    };

    for (LONG i = 0; i < length; ++i) {
        XMLDOMNode game;
        if (list.get_item(i, &game) != xml::kOk) continue;
        GameRecord record;
        std::string value;
        XMLDOMNode child;
        for (const auto& f : kBefore)
            if (ReadChildText(game, f.name, value, child) == ChildRead::Found)
                record.*f.field = std::move(value);
        // Length is read after ID and URL so its error line can name the file's URL. A bad Length
        // becomes 0 and does not drop the game.
        if (ReadChildText(game, "Length", value, child) == ChildRead::Found &&
            !ParseLength(value, record.Length)) {
            record.Length = 0;
            // The line's own two line breaks stay; the catalog's texts can add none.
            Logger().Error(text::Format("Invalid length specified for file.\nFile: %s\nLength: %s",
                                        EscapeForLog(record.URL).c_str(),
                                        EscapeForLog(value).c_str()));
        }
        for (const auto& f : kAfter)
            if (ReadChildText(game, f.name, value, child) == ChildRead::Found)
                record.*f.field = std::move(value);
        // Only whether the element is found counts; its text is not examined.
        record.UseTambleStream =
            ReadChildText(game, "UseTambleStream", value, child) == ChildRead::Found;
        // ID is copied first because the record is moved into the same emplace call, and the order
        // in which arguments are evaluated is unspecified.
        std::string id = record.ID;
        games.emplace(std::move(id),
                      std::move(record));  // an ID seen before keeps its first record
    }
    return true;
}

void CGameCatalog::FindGame(const std::string& id, GameRecord& record) const {
    auto it = games.find(id);
    // An unknown ID leaves the caller's record exactly as it was passed in.
    if (it != games.end()) record = it->second;
}

std::string CGameCatalog::GetGameIdList() const {
    std::string list;
    bool first = true;
    for (const auto& entry : games) {
        // Example: IDs "b" and "a" give "a;b", since the map iterates in ascending order.
        if (!first) list += ';';
        list += entry.first;
        first = false;
    }
    return list;
}

}  // namespace tgm
