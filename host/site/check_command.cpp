// `tgm site check`: a published site read the way the control reads it, and every game's
// installer compared with what its catalog says.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "catalog/product_list.h"
#include "config/game_registry.h"
#include "host/args/messages.h"
#include "host/site/actions.h"
#include "host/site/site_files.h"
#include "platform/fs/fs.h"
#include "transfer/internet_client.h"
#include "transfer/sha1.h"

namespace tgm::site {
namespace {

// Whether a value path of the catalog names a hive (when it names one) and a key and a value.
bool ValuePathParses(const std::string& spec) {
    if (spec.empty()) return true;  // the game's records are under the games key
    std::string rest = spec;
    std::size_t first = spec.find('\\');
    if (first != std::string::npos && spec.starts_with("HKEY_")) {
        if (!CGameRegistry::HiveFromName(std::string_view(spec).substr(0, first))) return false;
        rest = spec.substr(first + 1);
    } else if (first == std::string::npos && spec.starts_with("HKEY_")) {
        return false;
    }
    std::size_t last = rest.rfind('\\');
    return last != std::string::npos && last > 0 && last + 1 < rest.size() &&
           rest.find("\\\\") == std::string::npos;
}

struct GameCheck {
    std::string id, answer = "ok", length = "ok", digest = "ok", key = "ok";
    bool failed = false;
};

GameCheck CheckGame(const GameRecord& game, CInternetClient& client, const std::string& folder) {
    GameCheck check;
    check.id = game.ID;
    if (!ValuePathParses(game.InstallPathKey)) {
        check.key = "does not parse: " + game.InstallPathKey;
        check.failed = true;
    }
    const std::string file = folder + "/installer";
    try {
        client.Download(game.URL, file, nullptr, 0);
    } catch (const std::exception& e) {
        std::string why = e.what();
        check.answer = "no answer: " + game.URL + (why.empty() ? "" : " (" + why + ")");
        check.length = check.digest = "-";
        check.failed = true;
        tgm::fs::DeleteFile(file);
        return check;
    }
    std::error_code ec;
    std::uintmax_t served = std::filesystem::file_size(file, ec);
    if (ec || served != game.Length) {
        check.length =
            "catalog " + std::to_string(game.Length) + ", served " + std::to_string(served);
        check.failed = true;
    }
    std::string digest = DigestHex(file);
    if (game.Digest.empty()) {
        check.digest = "none given";
        check.failed = true;
    } else if (!VerifyFileDigest(file, game.Digest)) {
        check.digest = "catalog " + game.Digest + ", served " + digest;
        check.failed = true;
    }
    tgm::fs::DeleteFile(file);
    return check;
}

}  // namespace

int RunCheck(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {"--product"}, {}, &parsed, &error))
        return cli::UsageError("site", error, kCheckUsage);
    if (parsed.help) {
        PrintSiteUsage(stdout);
        return 0;
    }
    if (parsed.positional.size() != 1)
        return cli::UsageError("site", "check needs the URL of the product list", kCheckUsage);
    const std::string listUrl = parsed.positional[0];
    const std::string product = parsed.Value("--product").value_or(kDefaultProduct);

    CProductList list;
    if (!list.Load(listUrl)) return cli::Fail("site", "cannot load the product list " + listUrl);
    std::string catalogUrl = list.FindCatalogUrl(product);
    if (catalogUrl.empty()) {
        std::string names;
        for (const auto& [name, url] : list.Entries()) names += (names.empty() ? "" : ", ") + name;
        return cli::Fail("site", "product '" + product + "' is not in the product list (it has: " +
                                     (names.empty() ? "nothing" : names) + ")");
    }
    CGameCatalog catalog;
    if (!catalog.Load(catalogUrl))
        return cli::Fail("site", "cannot load the catalog " + catalogUrl +
                                     " (it must answer and hold ProductName and TambleStreamSite)");
    if (catalog.Games().empty())
        return cli::Fail("site", "the catalog " + catalogUrl + " has no games");

    std::string folder;
    if (!tgm::fs::CreateTempFolder("tgm-site-check-", folder))
        return cli::Fail("site", "cannot create a temporary folder");
    CInternetClient client("tgm site check");
    std::vector<GameCheck> checks;
    bool failed = false;
    for (const auto& [id, game] : catalog.Games()) {
        checks.push_back(CheckGame(game, client, folder));
        failed = failed || checks.back().failed;
    }
    tgm::fs::RemoveFolder(folder);

    std::printf("catalog %s\n", catalogUrl.c_str());
    std::printf("%-14s %-6s %-6s %-6s %s\n", "GAME", "URL", "LENGTH", "DIGEST", "INSTALLPATHKEY");
    for (const auto& c : checks) {
        auto mark = [](const std::string& s) { return s == "ok" ? "ok" : s == "-" ? "-" : "BAD"; };
        std::printf("%-14s %-6s %-6s %-6s %s\n", c.id.c_str(), mark(c.answer), mark(c.length),
                    mark(c.digest), mark(c.key));
    }
    for (const auto& c : checks) {
        for (const auto& [what, text] : {std::pair{"URL", c.answer},
                                         {"Length", c.length},
                                         {"Digest", c.digest},
                                         {"InstallPathKey", c.key}}) {
            if (text != "ok" && text != "-")
                std::printf("%s: %s %s\n", c.id.c_str(), what, text.c_str());
        }
    }
    std::printf(failed ? "the site has mismatches\n" : "all %zu games match\n", checks.size());
    return failed ? 1 : 0;
}

}  // namespace tgm::site
