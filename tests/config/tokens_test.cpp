// Token switch, token count and score of an installed game, in its Params and Results keys.
#include <gtest/gtest.h>

#include "config/game_registry.h"
#include "config/registry_functions.h"
#include "platform/registry/unique_key.h"
#include "testing/temp_dir.h"
#include "tests/catalog/log_capture.h"
#include "tests/config/registry_test_support.h"

namespace tgm {
namespace {

using test::StoreValue;
using test::Sz;

// The tests expect the default Params and Results keys beside the InstallPath value under this
// key, in HKEY_LOCAL_MACHINE, after setting only InstallPathKey.
constexpr const char* kGameKey = "Software\\Vendor\\Sample";
constexpr const char* kParams = "Software\\Vendor\\Sample\\Params";
constexpr const char* kResults = "Software\\Vendor\\Sample\\Results";

// What a direct query found: the open or query status, and the type and bytes only when the query
// succeeded.
struct Stored {
    LONG status;
    DWORD type = 0;
    std::string bytes;
};

Stored Query(HKEY hive, const std::string& keyPath, const std::string& name) {
    registry::UniqueKey key;
    LONG status = RegOpenKeyExA(hive, keyPath.c_str(), 0, KEY_READ, key.put());
    if (status != ERROR_SUCCESS) return {status, 0, ""};
    Stored s{ERROR_SUCCESS, 0, ""};
    // 64 bytes hold every value these tests write. A longer value would leave ERROR_MORE_DATA in
    // status and no bytes.
    BYTE data[64];
    DWORD size = sizeof data;
    s.status = RegQueryValueExA(key.get(), name.c_str(), nullptr, &s.type, data, &size);
    if (s.status == ERROR_SUCCESS) s.bytes.assign(reinterpret_cast<char*>(data), size);
    return s;
}

class TokensTest : public ::testing::Test {
  protected:
    // Only the id and InstallPathKey are set, so every key and value name falls back to its
    // default.
    GameRecord Sample() {
        GameRecord record;
        record.ID = "Sample";
        record.InstallPathKey = std::string(kGameKey) + "\\InstallPath";
        return record;
    }
    test::ScopedRegistryDir registry_;
    // Collects log lines, so a test can check that a read or write logged nothing.
    test::LogCapture log_;
    CGameRegistry games_;
};

TEST_F(TokensTest, TheSwitchIsOnOnlyForEnabledInAnyCase) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
        bool enabled;
    };
    // The text is compared without regard to case but otherwise exactly. A trailing blank, a DWORD
    // 1 or any other word leaves the switch off, and REG_EXPAND_SZ text counts the same as REG_SZ.
    const Case cases[] = {
        {"ENABLED", REG_SZ, Sz("ENABLED"), true},
        {"enabled", REG_SZ, Sz("enabled"), true},
        {"Enabled", REG_EXPAND_SZ, Sz("Enabled"), true},
        {"trailing blank", REG_SZ, Sz("ENABLED "), false},
        {"1", REG_SZ, Sz("1"), false},
        {"number 1", REG_DWORD, test::DwordBytes(1), false},
        {"DISABLED", REG_SZ, Sz("DISABLED"), false},
        {"empty", REG_SZ, Sz(""), false},
    };
    EXPECT_FALSE(games_.ReadTokenEnabled(Sample()));  // no Params key at all
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreValue(HKEY_LOCAL_MACHINE, kParams, "Tokens", c.type, c.bytes);
        EXPECT_EQ(games_.ReadTokenEnabled(Sample()), c.enabled);
    }
    // Neither the missing key nor an unrecognised value is logged.
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(TokensTest, SwitchingWritesTheTextAndCreatesTheKey) {
    GameRecord record = Sample();
    // The switch is stored as the text "ENABLED" or "DISABLED", not as a number, and the first
    // write creates the Params key.
    games_.WriteTokenEnabled(record, true);
    Stored s = Query(HKEY_LOCAL_MACHINE, kParams, "Tokens");
    EXPECT_EQ(s.status, ERROR_SUCCESS);
    EXPECT_EQ(s.type, REG_SZ);
    EXPECT_EQ(s.bytes, Sz("ENABLED"));
    EXPECT_TRUE(games_.ReadTokenEnabled(record));

    games_.WriteTokenEnabled(record, false);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kParams, "Tokens").bytes, Sz("DISABLED"));
    EXPECT_FALSE(games_.ReadTokenEnabled(record));

    // Another value name and a hive of the catalog's own.
    record.AlternateTokenEnableName = "CoinsOn";
    // The hive's name at the front of AlternateParamKey selects HKEY_CURRENT_USER in place of
    // HKEY_LOCAL_MACHINE. The rest is the path under that hive.
    record.AlternateParamKey = "HKEY_CURRENT_USER\\Software\\Vendor\\SampleParams";
    games_.WriteTokenEnabled(record, true);
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "Software\\Vendor\\SampleParams", "CoinsOn").bytes,
              Sz("ENABLED"));
    EXPECT_TRUE(games_.ReadTokenEnabled(record));
}

TEST_F(TokensTest, ResetWritesZeroToCountAndScore) {
    struct Case {
        const char* tokenName;
        const char* scoreName;
        const char* expectToken;
        const char* expectScore;
    };
    // An empty alternate name means the default name: Tokens for the count and Score for the
    // score.
    const Case cases[] = {{"", "", "Tokens", "Score"},
                          {"Coins", "", "Coins", "Score"},
                          {"", "Points", "Tokens", "Points"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectToken + std::string("/") + c.expectScore);
        // Each case gets an empty registry, so ResetTokens must create the Results key itself.
        test::ScopedRegistryDir fresh;  // no Results key yet
        GameRecord record = Sample();
        record.AlternateTokenName = c.tokenName;
        record.AlternateScoreName = c.scoreName;
        games_.ResetTokens(record);
        for (const char* name : {c.expectToken, c.expectScore}) {
            Stored s = Query(HKEY_LOCAL_MACHINE, kResults, name);
            EXPECT_EQ(s.status, ERROR_SUCCESS) << name;
            EXPECT_EQ(s.type, REG_SZ);
            // The zero is stored as the text "0", the same form in which counts are read back.
            EXPECT_EQ(s.bytes, Sz("0"));
        }
        EXPECT_EQ(games_.ReadTokenValue(record), "0");
        EXPECT_EQ(games_.ReadScoreValue(record), "0");
    }
}

TEST_F(TokensTest, CountAndScoreArePassedThroughAsStored) {
    GameRecord record = Sample();
    // Without a Results key, both reads give empty text.
    EXPECT_EQ(games_.ReadTokenValue(record), "");
    EXPECT_EQ(games_.ReadScoreValue(record), "");

    StoreValue(HKEY_LOCAL_MACHINE, kResults, "Tokens", REG_SZ, Sz("42"));
    StoreValue(HKEY_LOCAL_MACHINE, kResults, "Score", REG_SZ, Sz("-7.5 pts"));
    std::string tokens = games_.ReadTokenValue(record);
    EXPECT_EQ(tokens, "42");
    // The size check shows that the stored NUL is not part of the returned text.
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_EQ(games_.ReadScoreValue(record), "-7.5 pts");

    // A DWORD count and a score text too long for ReadRegistryString both read as empty, neither
    // converted nor cut short.
    StoreValue(HKEY_LOCAL_MACHINE, kResults, "Tokens", REG_DWORD, test::DwordBytes(42));
    StoreValue(HKEY_LOCAL_MACHINE, kResults, "Score", REG_SZ, Sz(std::string(1024, '9')));
    EXPECT_EQ(games_.ReadTokenValue(record), "");
    EXPECT_EQ(games_.ReadScoreValue(record), "");

    // The hive name at the front selects HKEY_USERS, and the alternate value name replaces Tokens
    // under that key.
    record.AlternateResultsKey = "HKEY_USERS\\S-1\\Results";
    record.AlternateTokenName = "Coins";
    StoreValue(HKEY_USERS, "S-1\\Results", "Coins", REG_SZ, Sz("7"));
    EXPECT_EQ(games_.ReadTokenValue(record), "7");
    EXPECT_TRUE(log_.Lines().empty());
}

}  // namespace
}  // namespace tgm
