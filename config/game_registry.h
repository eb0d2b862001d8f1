#pragma once
// CGameRegistry: the one reader of the games' registry records in the process (install path,
// uninstall command, working directory, Params and Results keys), with the installed test and
// the list of installed games, and the token and score values (tokens.cpp).
//
// A record's value paths (InstallPathKey, UninstallPathKey, CurrentPathKey) read
// [hive\]key\value and its key paths (AlternateParamKey, AlternateResultsKey)
// [hive\]key; the hive names are "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER" and "HKEY_USERS",
// compared exactly; anything else is the first component of a key under HKEY_LOCAL_MACHINE.
//
// The games key of a game (the default location of its records) is the games root key (string
// 103), a backslash, and the ID: Software\Quorvane\Quorvane Online\Sample for the ID Sample.
// An ID that already begins with a backslash gets none added, and the empty ID names the root
// itself, so every catalog ID names a real subkey of the root.
//
// Records are read anew on every call; nothing is cached but the games root, which is guarded.
// Controls on several threads may call it at once; workers never do.
//
// A record that can't be found is reported at the level its reader asks for: Error for an
// operation that needs the game installed (launch, uninstall, tokens), Debug for a status query
// or the installed list, for which a game that is not installed is an ordinary answer.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "catalog/game_record.h"
#include "platform/registry/registry.h"

namespace tgm {

class CGameCatalog;

// The level of the lines that say a record or its executable is missing.
enum class MissingRecord { Error, Debug };

class CGameRegistry {
  public:
    // The process-wide instance, part of the module state (config/module_state.h) like the
    // settings object: shared while any user holds a pointer, fresh after the last let go.
    static std::shared_ptr<CGameRegistry> Acquire();

    CGameRegistry() = default;
    virtual ~CGameRegistry() = default;
    CGameRegistry(const CGameRegistry&) = delete;
    CGameRegistry& operator=(const CGameRegistry&) = delete;

    // String 103, loaded on the first call that succeeds ("Failed to load IDS_REGKEY_GAMES."
    // on each call that fails).
    std::string GetGamesRootPath();
    std::string GetGamesKey(const std::string& id);

    // Each: the stored text, or empty text (with its line) when the key or value is missing,
    // not a string, or longer than 259 characters.
    std::string GetInstallPath(const GameRecord& record,
                               MissingRecord report = MissingRecord::Error);
    std::string GetUninstallPath(const GameRecord& record);
    // Empty text without reading or logging anything when the record names no CurrentPathKey.
    std::string GetCurrentPath(const GameRecord& record);

    // Whether the executable named by the install path exists; when not, two lines (the ID,
    // then the system's text for the thread's last error).
    bool IsInstalled(const GameRecord& record, MissingRecord report = MissingRecord::Error);
    // IDs of the installed games of the catalog, ascending, joined by ";". The games that are
    // not installed are reported at Debug.
    std::string ListInstalled(const CGameCatalog& catalog);

    // Where the game's Params / Results keys are. hive is in and out: the caller passes
    // HKEY_LOCAL_MACHINE; it changes only when the path names a hive.
    std::string GetParamsKey(const GameRecord& record, HKEY& hive);
    std::string GetResultsKey(const GameRecord& record, HKEY& hive);

    // Tokens and score (tokens.cpp); never logged, write failures ignored.
    bool ReadTokenEnabled(const GameRecord& record);
    void WriteTokenEnabled(const GameRecord& record, bool enable);
    void ResetTokens(const GameRecord& record);
    std::string ReadTokenValue(const GameRecord& record);
    std::string ReadScoreValue(const GameRecord& record);

    // The path of the executable of a stored command line (up to the first ".exe", quotes
    // removed) exists as a file or folder. The ".exe" is found without regard to case; the path
    // is tested as stored and, failing that, lower-cased. Leaves the thread's last error of the
    // failed test.
    static bool ExecutableExists(const std::string& commandLine);
    // The root key of a hive name, or null.
    static HKEY HiveFromName(std::string_view name);
    // The text before the last backslash, or empty text.
    static std::string ParentKeyPath(const std::string& path);

    std::string ReadGameString(const std::string& keyPath, const std::string& valueName, HKEY hive,
                               MissingRecord report = MissingRecord::Error);
    std::string ReadPathSpec(const std::string& spec, const std::string& defaultValueName,
                             MissingRecord report = MissingRecord::Error);
    std::string ReadFromGamesRoot(const std::string& id, const std::string& valueName,
                                  MissingRecord report = MissingRecord::Error);

  private:
    std::string SubKeyPath(const std::string& keySpec, const GameRecord& record, const char* subKey,
                           HKEY& hive);

    std::mutex rootLock;
    std::string gamesRootPath;
};

}  // namespace tgm
