// Any bytes as the product list and as a product's game catalog, loaded from a file as the
// settings object loads them. What they hold is checked against the document itself, read
// through the DOM: the ID list, FindGame, the first record of each ID and its Length rule, and
// the product names (lower-cased, the last of a name winning).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "catalog/game_catalog.h"
#include "catalog/product_list.h"
#include "platform/base/text.h"
#include "platform/xml/xml.h"
#include "testing/temp_dir.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tgm;

namespace {

// The document's file and its URL, one per process.
struct DocumentFile {
    test::TempDir dir;
    std::string path = (dir / "document.xml").string();
    std::string url = "file://" + path;
};

DocumentFile& File() {
    static DocumentFile file;
    return file;
}

// The first child `name` of node: its text, or false when there is none.
bool Child(const XMLDOMNode& node, const char* name, std::string& text) {
    XMLDOMNode child;
    return node.selectSingleNode(std::string_view(name), &child) == xml::kOk &&
           child.get_text(&text) == xml::kOk;
}

// The Length rule: one or more decimal digits, saturating at the largest 32-bit value; anything
// else (or no Length) gives 0.
DWORD ExpectedLength(bool present, const std::string& text) {
    if (!present || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 10 || (digits.size() == 10 && digits > "4294967295")) return 0xFFFFFFFFu;
    return digits.empty() ? 0 : static_cast<DWORD>(std::stoull(digits));
}

// The document as the loader sees it; false when it does not load or is an error reply.
bool LoadOracle(XMLDOMDocument& document) {
    bool loaded = false;
    if (document.load(text::Utf8ToUtf16(File().url), &loaded) != xml::kOk || !loaded) return false;
    XMLDOMNode error;
    return document.selectSingleNode(std::string_view("Response/Error"), &error) != xml::kOk;
}

void CheckCatalog(bool documentUsable, XMLDOMDocument& document) {
    CGameCatalog catalog;
    // The bytes come from a local file here, as they come over http to the control.
    const bool loaded = catalog.Load(File().url, DocumentSource::AnyAddress);
    const auto& games = catalog.Games();

    std::string list;
    for (const auto& [id, record] : games) {
        FUZZ_CHECK(record.ID == id, "a record is filed under its own ID");
        if (&id != &games.begin()->first) list += ';';
        list += id;
        GameRecord found;
        catalog.FindGame(id, found);
        FUZZ_CHECK(found.ID == id && found.URL == record.URL && found.Length == record.Length,
                   "FindGame copies the record");
    }
    FUZZ_CHECK(catalog.GetGameIdList() == list, "the ID list is the IDs in order");

    GameRecord untouched;
    untouched.URL = "kept";
    catalog.FindGame(list + "\x01", untouched);
    FUZZ_CHECK(untouched.URL == "kept" && untouched.ID.empty(), "an unknown ID changes nothing");

    std::string name, site;
    const bool settings = documentUsable &&
                          Child(document, "Response/Settings/ProductName", name) &&
                          Child(document, "Response/Settings/TambleStreamSite", site);
    FUZZ_CHECK(loaded == settings, "loaded exactly when the settings are there");
    if (!loaded) {
        FUZZ_CHECK(games.empty(), "a failed load keeps the (empty) catalog");
        return;
    }
    FUZZ_CHECK(catalog.GetProductName() == name && catalog.GetTambleStreamSite() == site,
               "settings read");

    XMLDOMNodeList nodes;
    FUZZ_CHECK(document.selectNodes(u"/Response/Games/Game", &nodes) == xml::kOk, "games listed");
    std::set<std::string> seen;
    XMLDOMNode game;
    while (nodes.nextNode(&game) == xml::kOk) {
        std::string id, url, length;
        Child(game, "ID", id);
        if (!seen.insert(id).second) continue;  // the first record of an ID is the one kept
        auto it = games.find(id);
        FUZZ_CHECK(it != games.end(), "every ID of the document is in the catalog");
        if (!Child(game, "URL", url)) url.clear();
        FUZZ_CHECK(it->second.URL == url, "URL read");
        const bool present = Child(game, "Length", length);
        FUZZ_CHECK(it->second.Length == ExpectedLength(present, length), "the Length rule");
    }
    FUZZ_CHECK(seen.size() == games.size(), "no game the document does not have");
}

void CheckProductList(bool documentUsable, XMLDOMDocument& document) {
    CProductList list;
    const bool loaded = list.Load(File().url);

    std::map<std::string, std::string> expected;
    bool complete = documentUsable;
    if (documentUsable) {
        XMLDOMNodeList nodes;
        FUZZ_CHECK(document.selectNodes(u"/Response/Products/Product", &nodes) == xml::kOk,
                   "products listed");
        XMLDOMNode product;
        while (nodes.nextNode(&product) == xml::kOk) {
            std::string name, url;
            if (!Child(product, "ProductName", name) || !Child(product, "URL", url)) {
                complete = false;  // the list stops at a broken product
                break;
            }
            expected[text::AsciiLowerCopy(name)] = url;
        }
    }
    FUZZ_CHECK(loaded == complete, "loaded exactly when every product is whole");
    FUZZ_CHECK(list.IsLoaded() == loaded, "the loaded mark");
    FUZZ_CHECK(list.Entries().size() == expected.size(), "one entry per product name");
    for (const auto& [name, url] : expected) {
        std::string upper = name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        FUZZ_CHECK(list.FindCatalogUrl(upper) == url, "names compare without ASCII case");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FUZZ_CHECK(test::WriteFile(File().path, std::string(reinterpret_cast<const char*>(data), size)),
               "document written");
    XMLDOMDocument document;
    const bool usable = LoadOracle(document);
    CheckCatalog(usable, document);
    CheckProductList(usable, document);
    return 0;
}
