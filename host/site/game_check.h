#pragma once
// One game of a published catalog against what its server sends: whether its URL is an http or
// https address that answers, whether the installer has the catalog's Length and Digest, and
// whether its InstallPathKey names a registry value.

#include <string>

#include "catalog/game_record.h"
#include "transfer/internet_client.h"

namespace tgm::site {

// Each finding is "ok", "-" (not checked: the download failed) or what is wrong.
struct GameCheck {
    std::string id, answer = "ok", length = "ok", digest = "ok", key = "ok";
    bool failed = false;
};

// Downloads the game's installer with client into folder (and deletes it again).
GameCheck CheckGame(const GameRecord& game, CInternetClient& client, const std::string& folder);

}  // namespace tgm::site
