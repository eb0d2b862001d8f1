#include "host/site/game_check.h"

#include <filesystem>

#include "config/game_registry.h"
#include "host/site/site_files.h"
#include "platform/fs/fs.h"
#include "transfer/file_digest.h"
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

}  // namespace

GameCheck CheckGame(const GameRecord& game, CInternetClient& client, const std::string& folder) {
    GameCheck check;
    check.id = game.ID;
    if (!ValuePathParses(game.InstallPathKey)) {
        check.key = "does not parse: " + game.InstallPathKey;
        check.failed = true;
    }
    if (!game.URL.starts_with("http://") && !game.URL.starts_with("https://")) {
        check.answer = "is not an http or https address: " + game.URL;
        check.length = check.digest = "-";
        check.failed = true;
        return check;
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

}  // namespace tgm::site
