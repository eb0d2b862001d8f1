/*
 * Checks one catalog game against what its server sends: the value path must parse, the digest
 * must be well formed, and the installer downloaded from the URL must have the catalog's length
 * and digest. Each column of GameCheck ends up as ok, as - when it could not be checked, or as the
 * finding, and any finding sets failed. Every game downloads to the same file in the given folder,
 * which is deleted afterwards.
 */
#include "host/site/game_check.h"

#include <filesystem>
#include <optional>

#include "config/game_registry.h"
#include "platform/fs/fs.h"
#include "transfer/file_digest.h"

namespace tgm::site {
namespace {

// Whether a value path of the catalog names a hive (when it names one) and a key and a value.
bool ValuePathParses(const std::string& spec) {
    if (spec.empty()) return true;  // the game's records are under the games key
    std::string rest = spec;
    std::size_t first = spec.find('\\');
    // For "HKEY_CURRENT_USER\Software\Game\Path" the hive name must be known, and the rest,
    // "Software\Game\Path", is checked below; "HKEY_CURRENT_USER" alone has no backslash and
    // fails.
    if (first != std::string::npos && spec.starts_with("HKEY_")) {
        if (!CGameRegistry::HiveFromName(std::string_view(spec).substr(0, first))) return false;
        rest = spec.substr(first + 1);
    } else if (first == std::string::npos && spec.starts_with("HKEY_")) {
        return false;
    }
    std::size_t last = rest.rfind('\\');
    // The rest needs a key before its last backslash and a value after it, with no empty part in
    // between: "Game\Path" passes, while "\Path", "Game\" and a path with a doubled backslash
    // fail.
    return last != std::string::npos && last > 0 && last + 1 < rest.size() &&
           rest.find("\\\\") == std::string::npos;
}

}  // namespace

GameCheck CheckGame(const GameRecord& game, CInternetClient& client, const std::string& folder) {
    GameCheck check;
    check.id = game.ID;
    if (!ValuePathParses(game.InstallPathKey)) {
        check.key = "does not parse: " + game.InstallPathKey;
        check.failed = true;
    }
    // A digest no control can compare is wrong whatever the server sends.
    const std::optional<CatalogDigest> wanted = ParseCatalogDigest(game.Digest);
    if (game.Digest.empty()) {
        check.digest = "none given";
        check.failed = true;
    } else if (!wanted) {
        check.digest =
            "malformed: " + game.Digest + " (sha256: takes 64 hexadecimal digits, sha1: 40)";
        check.failed = true;
    }
    auto notDownloaded = [&check](std::string answer) {
        check.answer = std::move(answer);
        check.length = "-";
        // A digest finding already made, such as malformed, stays; only an ok digest turns into -,
        // because nothing was downloaded to compare it with.
        if (check.digest == "ok") check.digest = "-";
        check.failed = true;
        return check;
    };
    if (!game.URL.starts_with("http://") && !game.URL.starts_with("https://"))
        return notDownloaded("is not an http or https address: " + game.URL);
    const std::string file = folder + "/installer";
    try {
        client.Download(game.URL, file, nullptr, 0);
    } catch (const std::exception& e) {
        std::string why = e.what();
        tgm::fs::DeleteFile(file);
        return notDownloaded("no answer: " + game.URL + (why.empty() ? "" : " (" + why + ")"));
    }
    std::error_code ec;
    std::uintmax_t served = std::filesystem::file_size(file, ec);
    if (ec || served != game.Length) {
        check.length =
            "catalog " + std::to_string(game.Length) + ", served " + std::to_string(served);
        check.failed = true;
    }
    if (wanted && !VerifyFileDigest(file, game.Digest)) {
        check.digest =
            "catalog " + game.Digest + ", served " + CatalogDigestOfFile(file, wanted->algorithm);
        check.failed = true;
    }
    tgm::fs::DeleteFile(file);
    return check;
}

}  // namespace tgm::site
