/*
 * Reads and writes a game's token switch, token count and score in the registry for CGameRegistry.
 * Each method first gets the game's Params or Results key and a hive from GetParamsKey or
 * GetResultsKey. It then picks the value name: the record's Alternate*Name field when it is
 * non-empty, else the default name. The switch counts as on only when its text equals the enabled
 * text, compared without regard to ASCII case; anything else, an empty read included, is off.
 */
#include "config/tokens.h"

#include "config/game_registry.h"
#include "config/registry_functions.h"
#include "platform/base/text.h"

namespace tgm {
namespace {

// Returns a reference to one of its two arguments, so both must outlive the call that uses it; the
// callers pass record fields and this file's static strings.
const std::string& NameOr(const std::string& alternate, const std::string& fallback) {
    return alternate.empty() ? fallback : alternate;
}

// Held as std::string objects so NameOr can return a reference that stays valid; a temporary built
// from the char array would die at the end of the full expression.
const std::string kTokens = tokens::kTokensValue;
const std::string kScore = tokens::kScoreValue;

}  // namespace

bool CGameRegistry::ReadTokenEnabled(const GameRecord& record) {
    // The same hive variable goes to the key lookup and then to the read, so the read uses
    // whatever hive the lookup leaves in it.
    HKEY hive = HKEY_LOCAL_MACHINE;
    std::string key = GetParamsKey(record, hive);
    std::string flag =
        ReadRegistryString(key, NameOr(record.AlternateTokenEnableName, kTokens), hive);
    return text::AsciiIEquals(flag, tokens::kEnabled);
}

void CGameRegistry::WriteTokenEnabled(const GameRecord& record, bool enable) {
    HKEY hive = HKEY_LOCAL_MACHINE;
    std::string key = GetParamsKey(record, hive);
    WriteRegistryString(key, NameOr(record.AlternateTokenEnableName, kTokens),
                        enable ? tokens::kEnabled : tokens::kDisabled, hive);
}

void CGameRegistry::ResetTokens(const GameRecord& record) {
    HKEY hive = HKEY_LOCAL_MACHINE;
    std::string key = GetResultsKey(record, hive);
    // Both writes are made whatever the first one gave.
    WriteRegistryString(key, NameOr(record.AlternateTokenName, kTokens), tokens::kReset, hive);
    // The score uses its own alternate name, independent of the token name, so a record can rename
    // one value and not the other.
    WriteRegistryString(key, NameOr(record.AlternateScoreName, kScore), tokens::kReset, hive);
}

std::string CGameRegistry::ReadTokenValue(const GameRecord& record) {
    HKEY hive = HKEY_LOCAL_MACHINE;
    std::string key = GetResultsKey(record, hive);
    return ReadRegistryString(key, NameOr(record.AlternateTokenName, kTokens), hive);
}

std::string CGameRegistry::ReadScoreValue(const GameRecord& record) {
    HKEY hive = HKEY_LOCAL_MACHINE;
    std::string key = GetResultsKey(record, hive);
    return ReadRegistryString(key, NameOr(record.AlternateScoreName, kScore), hive);
}

}  // namespace tgm
