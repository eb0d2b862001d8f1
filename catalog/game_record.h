#pragma once
// One game of a product's catalog, copied by value into every operation that works on it.

#include <string>

#include "platform/base/win_types.h"

namespace tgm {

struct GameRecord {
    GameRecord() = default;
    GameRecord(const GameRecord&) = default;
    GameRecord(GameRecord&&) = default;
    GameRecord& operator=(const GameRecord&) = default;
    GameRecord& operator=(GameRecord&&) = default;
    virtual ~GameRecord() = default;

    std::string ID;
    std::string URL;                  // where the installer is downloaded from
    DWORD Length = 0;                 // installer size in bytes; total of the download progress
    std::string Digest;               // SHA-1 as 40 hex digits; empty means no check
    bool UseTambleStream = false;     // the installer comes through the streaming component
    std::string InstallPathKey;       // [hive\]key\value of the install path; empty: games key
    std::string UninstallPathKey;     // [hive\]key\value of the uninstall command
    std::string CurrentPathKey;       // [hive\]key\value of the working directory; empty: none
    std::string streamFilePath;       // never from the catalog: set on an install's own copy
    std::string AlternateParamKey;    // [hive\]key of the Params key instead of the derived one
    std::string AlternateResultsKey;  // [hive\]key of the Results key instead of the derived one
    std::string AlternateScoreName;
    std::string AlternateTokenName;
    std::string AlternateTokenEnableName;
};

}  // namespace tgm
