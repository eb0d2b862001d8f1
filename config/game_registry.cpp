/*
 * Finds where each game's registry records live and reads them. The games root comes from a string
 * resource. Each record has either its own [hive\]key\value spec or the default <root>\<ID> key.
 * ReadPathSpec and SubKeyPath split hive names by the same rule, using HiveFromName and
 * ParentKeyPath. ReadGameString does every read and reports a missing key or value at the caller's
 * MissingRecord level. IsInstalled feeds GetInstallPath into ExecutableExists, and ListInstalled
 * runs that over a catalog at Debug. Only the games root is kept between calls, under rootLock.
 */
#include "config/game_registry.h"

#include <cstring>

#include "catalog/game_catalog.h"
#include "config/registry_functions.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/fs/fs.h"
#include "platform/registry/unique_key.h"
#include "resources/string_table.h"

namespace tgm {
namespace {

// Paths and names of a game's records are read into a buffer of this size.
constexpr DWORD kGameStringBufferSize = 260;

// Any level other than Debug is logged as Error.
void Report(MissingRecord level, const std::string& line) {
    if (level == MissingRecord::Debug)
        Logger().Debug(line);
    else
        Logger().Error(line);
}

}  // namespace

std::string CGameRegistry::GetGamesRootPath() {
    // The lock is held across the resource load, so concurrent first calls load the string once. A
    // failed load leaves the root empty, to be tried again on the next call.
    std::lock_guard guard(rootLock);
    if (gamesRootPath.empty()) {
        char buffer[260];
        // A return of 0 means the string could not be loaded; a longer string is cut to fit the
        // buffer.
        if (LoadStringA(IDS_REGKEY_GAMES, buffer, sizeof buffer) > 0)
            gamesRootPath = buffer;
        else
            Logger().Error("Failed to load IDS_REGKEY_GAMES.");
    }
    return gamesRootPath;
}

std::string CGameRegistry::GetGamesKey(const std::string& id) {
    std::string root = GetGamesRootPath();
    // With root R: "Sample" gives R\Sample, "\Sample" gives R\Sample, and "" gives R. With no
    // root, "\Sample" gives Sample.
    if (id.empty()) return root;
    if (root.empty()) return id[0] == '\\' ? id.substr(1) : id;
    return id[0] == '\\' ? root + id : root + "\\" + id;
}

HKEY CGameRegistry::HiveFromName(std::string_view name) {
    if (name == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (name == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    if (name == "HKEY_USERS") return HKEY_USERS;
    return nullptr;
}

std::string CGameRegistry::ParentKeyPath(const std::string& path) {
    // A backslash byte never occurs inside a UTF-8 sequence, so a byte search is exact.
    std::size_t last = path.rfind('\\');
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

std::string CGameRegistry::ReadGameString(const std::string& keyPath, const std::string& valueName,
                                          HKEY hive, MissingRecord report) {
    registry::UniqueKey key;
    if (RegOpenKeyExA(hive, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        Report(report,
               text::Format("Registry key not found. Key Name: %s", EscapeForLog(keyPath).c_str()));
        return {};
    }
    char buffer[kGameStringBufferSize];
    DWORD size = sizeof buffer;
    if (ReadStringValue(key.get(), valueName.c_str(), buffer, &size) != ERROR_SUCCESS) {
        Report(report, text::Format("Registry value not found. Value Name: %s",
                                    EscapeForLog(valueName).c_str()));
        return {};
    }
    // The text ends at its first NUL or after size bytes, whichever comes first.
    return std::string(buffer, strnlen(buffer, size));
}

std::string CGameRegistry::ReadPathSpec(const std::string& spec,
                                        const std::string& defaultValueName, MissingRecord report) {
    // "HKEY_CURRENT_USER\Software\G\InstallPath" reads value InstallPath of Software\G in
    // HKEY_CURRENT_USER. "Software\G\Dir" reads value Dir of Software\G in HKEY_LOCAL_MACHINE.
    std::string rest = spec;
    HKEY hive = HKEY_LOCAL_MACHINE;
    std::size_t first = spec.find('\\');
    if (first != std::string::npos) {
        if (HKEY named = HiveFromName(std::string_view(spec).substr(0, first))) {
            hive = named;
            rest = spec.substr(first + 1);
        }
    }
    std::string keyPath = ParentKeyPath(rest);
    if (!keyPath.empty())
        return ReadGameString(keyPath, rest.substr(rest.rfind('\\') + 1), hive, report);
    // A spec that leaves no key after its hive, such as "Games" or "HKEY_CURRENT_USER\Games", is
    // used whole as a key under HKEY_LOCAL_MACHINE, read for the default value name.
    return ReadGameString(spec, defaultValueName, HKEY_LOCAL_MACHINE, report);
}

std::string CGameRegistry::ReadFromGamesRoot(const std::string& id, const std::string& valueName,
                                             MissingRecord report) {
    return ReadGameString(GetGamesKey(id), valueName, HKEY_LOCAL_MACHINE, report);
}

// Only the install path takes a report level; the uninstall and current paths always report at
// Error.
std::string CGameRegistry::GetInstallPath(const GameRecord& record, MissingRecord report) {
    if (!record.InstallPathKey.empty())
        return ReadPathSpec(record.InstallPathKey, "InstallPath", report);
    return ReadFromGamesRoot(record.ID, "InstallPath", report);
}

std::string CGameRegistry::GetUninstallPath(const GameRecord& record) {
    if (!record.UninstallPathKey.empty())
        return ReadPathSpec(record.UninstallPathKey, "UninstallPath");
    return ReadFromGamesRoot(record.ID, "UninstallPath");
}

std::string CGameRegistry::GetCurrentPath(const GameRecord& record) {
    // CurrentPath has no default location under the games key.
    if (record.CurrentPathKey.empty()) return {};
    return ReadPathSpec(record.CurrentPathKey, "CurrentPath");
}

bool CGameRegistry::ExecutableExists(const std::string& commandLine) {
    std::string lower = text::AsciiLowerCopy(commandLine);
    std::size_t end;
    // A quoted ".exe" is sought first, so for "\"C:\x.exe.d\a.exe\" -q" the path ends at a.exe
    // rather than at x.exe. An unquoted "C:\G\a.exe -q" ends after a.exe. With no ".exe" the
    // answer is false, and the thread's last error is left as it was.
    std::size_t found = lower.find(".exe\"");
    if (found != std::string::npos) {
        end = found + 5;
    } else {
        found = lower.find(".exe");
        if (found == std::string::npos) return false;
        end = found + 4;
    }
    // Lower-casing touches ASCII letters only, so offsets in both texts agree.
    auto unquoted = [end](const std::string& s) {
        std::string path;
        for (std::size_t i = 0; i < end; ++i)
            if (s[i] != '"') path += s[i];
        return path;
    };
    // Linux names are case-sensitive: the stored case first, then the lower-cased path that
    // a case-insensitive file system would have matched too.
    std::string stored = unquoted(commandLine);
    if (fs::Exists(stored)) return true;
    std::string lowered = unquoted(lower);
    // A path with no upper-case letters is tested only once.
    if (lowered == stored) return false;
    // The last error of the test as stored is put back, so the error a caller reports is that of
    // the path as stored.
    DWORD storedError = GetLastError();
    if (fs::Exists(lowered)) return true;
    SetLastError(storedError);
    return false;
}

bool CGameRegistry::IsInstalled(const GameRecord& record, MissingRecord report) {
    std::string path = GetInstallPath(record, report);
    if (ExecutableExists(path)) return true;
    // The error text is taken before the Report calls run.
    std::string message = SystemErrorText(GetLastError());
    Report(report,
           text::Format("Found a registry entry for %s, but the returned file name does not exist!",
                        EscapeForLog(record.ID).c_str()));
    Report(report, text::Format("GetLastError returned: %s.", message.c_str()));
    return false;
}

std::string CGameRegistry::ListInstalled(const CGameCatalog& catalog) {
    std::string list;
    bool first = true;
    // IDs follow the catalog's order: with A and C installed and B not, the result is "A;C". The
    // result is empty when none is installed.
    for (const auto& entry : catalog.Games()) {
        if (!IsInstalled(entry.second, MissingRecord::Debug)) continue;
        if (!first) list += ';';
        list += entry.first;
        first = false;
    }
    return list;
}

std::string CGameRegistry::SubKeyPath(const std::string& keySpec, const GameRecord& record,
                                      const char* subKey, HKEY& hive) {
    // An explicit key spec splits off a hive the way ReadPathSpec does, but the whole rest is the
    // key. Without a hive it resets hive to HKEY_LOCAL_MACHINE.
    if (!keySpec.empty()) {
        std::size_t first = keySpec.find('\\');
        if (first != std::string::npos) {
            if (HKEY named = HiveFromName(std::string_view(keySpec).substr(0, first))) {
                hive = named;
                return keySpec.substr(first + 1);
            }
        }
        hive = HKEY_LOCAL_MACHINE;
        return keySpec;
    }
    // Beside the value the install path is read from: in its hive when InstallPathKey names
    // one, as ReadPathSpec reads it.
    std::string path;
    const std::string& install = record.InstallPathKey;
    std::size_t first = install.find('\\');
    HKEY named = first == std::string::npos
                     ? nullptr
                     : HiveFromName(std::string_view(install).substr(0, first));
    // With InstallPathKey "HKEY_CURRENT_USER\Software\G\InstallPath", the result is
    // Software\G\Params in HKEY_CURRENT_USER. When the hive names no parent, the hive name stays
    // part of the path, and hive keeps the value it was given.
    if (named && !ParentKeyPath(install.substr(first + 1)).empty()) {
        hive = named;
        path = ParentKeyPath(install.substr(first + 1));
    } else {
        path = ParentKeyPath(install);
        // An empty InstallPathKey, or one without a backslash, falls back to the games key:
        // <root>\Sample\Params.
        if (path.empty()) path = GetGamesKey(record.ID);
    }
    return path + "\\" + subKey;
}

std::string CGameRegistry::GetParamsKey(const GameRecord& record, HKEY& hive) {
    return SubKeyPath(record.AlternateParamKey, record, "Params", hive);
}

std::string CGameRegistry::GetResultsKey(const GameRecord& record, HKEY& hive) {
    return SubKeyPath(record.AlternateResultsKey, record, "Results", hive);
}

}  // namespace tgm
