// `tgm site check`: a published site read the way the control reads it, every game's ID held
// against what players can use, and every game's installer compared with its catalog entry.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "catalog/xml_document.h"
#include "host/args/messages.h"
#include "host/site/actions.h"
#include "host/site/catalog_ids.h"
#include "host/site/game_check.h"
#include "host/site/signing_keys.h"
#include "host/site/site_documents.h"
#include "logging/failure_cause.h"
#include "platform/base/text.h"
#include "platform/fs/fs.h"

namespace tgm::site {
namespace {

bool IsWebAddress(const std::string& url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// The catalog address of product in the list, as the control finds it: names compare without
// regard to case, and the last Product of a name counts. Empty when there is none.
std::string CatalogUrlOf(const std::vector<ListedProduct>& products, const std::string& product) {
    // Every match overwrites url, so of two products named Demo and demo, the URL of the later one
    // is returned.
    std::string url;
    for (const auto& p : products)
        if (text::AsciiLowerCopy(p.name) == text::AsciiLowerCopy(product)) url = p.url;
    return url;
}

void PrintTable(const std::vector<GameCheck>& checks) {
    std::printf("%-14s %-6s %-6s %-6s %s\n", "GAME", "URL", "LENGTH", "DIGEST", "INSTALLPATHKEY");
    // The table shows only ok, - (not checked) or BAD; the full findings go out as problem lines
    // from AddProblems.
    auto mark = [](const std::string& s) { return s == "ok" ? "ok" : s == "-" ? "-" : "BAD"; };
    for (const auto& c : checks) {
        std::printf("%-14s %-6s %-6s %-6s %s\n", c.id.c_str(), mark(c.answer), mark(c.length),
                    mark(c.digest), mark(c.key));
    }
}

// The findings of the checks that are not "ok", one line each, naming the game.
void AddProblems(const std::vector<GameCheck>& checks, std::vector<std::string>& problems) {
    for (const auto& c : checks) {
        for (const auto& [what, text] : {std::pair{"URL", c.answer},
                                         {"Length", c.length},
                                         {"Digest", c.digest},
                                         {"InstallPathKey", c.key}}) {
            // A finding that is neither ok nor -, such as Length "catalog 100, served 90", becomes
            // the line "ID: Length catalog 100, served 90".
            if (text != "ok" && text != "-") problems.push_back(c.id + ": " + what + " " + text);
        }
    }
}

}  // namespace

int RunCheck(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {"--product", "--key"}, {}, &parsed, &error))
        return cli::UsageError("site", error, kCheckUsage);
    if (parsed.help) {
        PrintSiteUsage(stdout);
        return 0;
    }
    if (parsed.positional.size() != 1)
        return cli::UsageError("site", "check needs the URL of the product list", kCheckUsage);
    const std::string listUrl = parsed.positional[0];
    const std::string product = parsed.Value("--product").value_or(kDefaultProduct);
    std::optional<minisign::PublicKey> key;
    // The key is read before any download, so a bad --key fails as a usage error without network
    // traffic.
    if (auto given = parsed.Value("--key")) {
        key = ReadPublicKey(*given, &error);
        if (!key) return cli::UsageError("site", "--key: " + error, kCheckUsage);
    }

    std::vector<ListedProduct> products;
    std::string cause;
    if (!ReadProductList(listUrl, &products, &cause))
        return cli::Fail("site", "cannot load the product list " + listUrl + ": " + cause);
    // Empty both when the product is missing and when its entry has an empty URL; either way the
    // message lists the names the list does have.
    const std::string catalogUrl = CatalogUrlOf(products, product);
    if (catalogUrl.empty()) {
        std::string names;
        for (const auto& p : products) names += (names.empty() ? "" : ", ") + p.name;
        return cli::Fail("site", "product '" + product + "' is not in the product list (it has: " +
                                     (names.empty() ? "nothing" : names) + ")");
    }
    if (!IsWebAddress(catalogUrl))
        return cli::Fail("site", "the product list gives '" + product + "' the catalog " +
                                     catalogUrl +
                                     ", which is not an http or https address: the control "
                                     "loads catalogs from the web only");
    CGameCatalog catalog;
    // Clears any cause left from earlier so that, when Load fails, TakeFailureCause gives this
    // load's reason or nothing; when it gives nothing, the message names what the catalog must
    // hold.
    ForgetFailureCause();
    if (!catalog.Load(catalogUrl)) {
        cause = TakeFailureCause();
        return cli::Fail("site", "cannot load the catalog " + catalogUrl + ": " +
                                     (cause.empty() ? "it must answer and hold ProductName and "
                                                      "TambleStreamSite"
                                                    : cause));
    }
    std::vector<ListedGame> listed;
    // Read again as plain entries so GameIdProblems sees duplicate and ID-less games, which
    // catalog.Games() does not list separately.
    if (!ReadCatalogGames(catalogUrl, &listed, &cause))
        return cli::Fail("site", "cannot load the catalog " + catalogUrl + ": " + cause);
    if (listed.empty()) return cli::Fail("site", "the catalog " + catalogUrl + " has no games");
    std::vector<std::string> problems = GameIdProblems(listed);
    // The documents as the control reads them when it trusts only this key.
    std::vector<std::string> signatures;
    // With --key, the product list and the catalog must each carry a valid signature under that
    // key; a document that does adds a line with its version and key ID, one that doesn't adds its
    // cause as a problem.
    if (key) {
        for (const auto& [url, label] :
             {std::pair{listUrl, kProductListLabel}, {catalogUrl, kAutoUpdateLabel}}) {
            if (auto version = SignedVersion(url, label, *key, &cause))
                signatures.push_back("signed " + url + ": version " + std::to_string(*version) +
                                     ", key " + minisign::KeyIdText(key->id));
            else
                problems.push_back(cause);
        }
    }

    std::string folder;
    // One temporary folder serves all downloads; CheckGame deletes each installer, and the folder
    // is removed after the loop.
    if (!tgm::fs::CreateTempFolder("tgm-site-check-", folder))
        return cli::Fail("site", "cannot create a temporary folder");
    CInternetClient client("tgm site check");
    std::vector<GameCheck> checks;
    for (const auto& [id, game] : catalog.Games()) {
        // The game under the empty ID is skipped: GameIdProblems has already reported it, and it
        // has no ID to show in the table.
        if (!id.empty()) checks.push_back(CheckGame(game, client, folder));
    }
    tgm::fs::RemoveFolder(folder);
    AddProblems(checks, problems);

    std::printf("catalog %s\n", catalogUrl.c_str());
    for (const auto& line : signatures) std::printf("%s\n", line.c_str());
    PrintTable(checks);
    for (const auto& problem : problems) std::printf("%s\n", problem.c_str());
    // Exit 0 only with no problem of any kind, whether ID, signature or installer; otherwise the
    // count is printed and the status is 1.
    if (problems.empty()) {
        std::printf("all %zu games match\n", checks.size());
        return 0;
    }
    std::printf("the site has %zu problem%s\n", problems.size(), problems.size() == 1 ? "" : "s");
    return 1;
}

}  // namespace tgm::site
