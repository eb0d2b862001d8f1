// Game registry records: where each record is read, the installed test and the installed list.
#include "config/game_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "catalog/game_catalog.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "testing/temp_dir.h"
#include "tests/catalog/log_capture.h"
#include "tests/config/registry_test_support.h"

namespace tgm {
namespace {

using test::StoreValue;
using test::Sz;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// GetGamesRootPath returns this key. A record with no path key of its own is read from
// HKEY_LOCAL_MACHINE under this key plus "\" plus its ID.
constexpr const char* kGamesRoot = "Software\\Quorvane\\Quorvane Online";

// games_ is built directly, not through Acquire. log_ sees the whole test until a test makes its
// own LogCapture, which points the logger at another folder.
class GameRegistryTest : public ::testing::Test {
  protected:
    // An existing executable file under the temporary folder.
    std::string MakeFile(const std::string& relative) {
        // Missing parent folders are created first. The file holds only a shell line, since only
        // its existence is tested.
        std::filesystem::path path = files_ / relative;
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(test::WriteFile(path, "#!/bin/sh\n"));
        return path.string();
    }
    // Only ID and InstallPathKey are set, so every other path key stays empty.
    static GameRecord Record(const std::string& id, const std::string& installPathKey = "") {
        GameRecord record;
        record.ID = id;
        record.InstallPathKey = installPathKey;
        return record;
    }

    test::ScopedRegistryDir registry_;
    test::TempDir files_;
    test::LogCapture log_;
    CGameRegistry games_;
};

// A spec is read as hive, then key, then value name. Only the full upper-case hive names count as
// a hive. "HKLM", lower case and HKEY_CLASSES_ROOT stay part of a key under HKEY_LOCAL_MACHINE. A
// spec without a second backslash is all key, with the value name InstallPath:
// "HKEY_CURRENT_USER\SampleKey" gives key "HKEY_CURRENT_USER\SampleKey" under HKEY_LOCAL_MACHINE.
TEST_F(GameRegistryTest, ValuePathsNameHiveKeyAndValue) {
    struct Case {
        const char* spec;
        HKEY hive;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"HKEY_CURRENT_USER\\Software\\Vendor\\Sample\\InstallPath", HKEY_CURRENT_USER,
         "Software\\Vendor\\Sample", "InstallPath"},
        {"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Lm\\Exe", HKEY_LOCAL_MACHINE,
         "Software\\Vendor\\Lm", "Exe"},
        {"HKEY_USERS\\S-1-5\\Game\\Exe", HKEY_USERS, "S-1-5\\Game", "Exe"},
        {"HKLM\\Software\\Vendor\\Sample\\Path", HKEY_LOCAL_MACHINE,
         "HKLM\\Software\\Vendor\\Sample", "Path"},
        {"hkey_current_user\\Software\\G\\P", HKEY_LOCAL_MACHINE, "hkey_current_user\\Software\\G",
         "P"},
        {"HKEY_CLASSES_ROOT\\G\\P", HKEY_LOCAL_MACHINE, "HKEY_CLASSES_ROOT\\G", "P"},
        {"SampleKey", HKEY_LOCAL_MACHINE, "SampleKey", "InstallPath"},
        {"HKEY_CURRENT_USER\\SampleKey", HKEY_LOCAL_MACHINE, "HKEY_CURRENT_USER\\SampleKey",
         "InstallPath"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        // Each case stores a different path, so a read from the wrong key cannot match by chance.
        std::string stored = std::string("/games/") + c.spec + ".exe";
        StoreValue(c.hive, c.key, c.value, REG_SZ, Sz(stored));
        EXPECT_EQ(games_.GetInstallPath(Record("x", c.spec)), stored);
    }
    // The default value names of the other two records.
    StoreValue(HKEY_LOCAL_MACHINE, "OnlyKey", "UninstallPath", REG_SZ, Sz("uninstall.exe"));
    StoreValue(HKEY_LOCAL_MACHINE, "OnlyKey", "CurrentPath", REG_SZ, Sz("/games/dir"));
    GameRecord record = Record("x");
    record.UninstallPathKey = record.CurrentPathKey = "OnlyKey";
    EXPECT_EQ(games_.GetUninstallPath(record), "uninstall.exe");
    EXPECT_EQ(games_.GetCurrentPath(record), "/games/dir");
    EXPECT_THAT(log_.Errors(), IsEmpty());
}

TEST_F(GameRegistryTest, WithoutPathsTheGamesKeyOfTheIdHoldsTheRecords) {
    const std::string key = std::string(kGamesRoot) + "\\Sample";
    StoreValue(HKEY_LOCAL_MACHINE, key, "InstallPath", REG_SZ, Sz("/games/sample.exe"));
    StoreValue(HKEY_LOCAL_MACHINE, key, "UninstallPath", REG_SZ, Sz("/games/unins.exe"));
    StoreValue(HKEY_LOCAL_MACHINE, key, "CurrentPath", REG_SZ, Sz("/games"));

    // An ID with or without a leading backslash reads the same key under the games root.
    EXPECT_EQ(games_.GetGamesRootPath(), kGamesRoot);
    for (const char* id : {"Sample", "\\Sample"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(games_.GetInstallPath(Record(id)), "/games/sample.exe");
        EXPECT_EQ(games_.GetUninstallPath(Record(id)), "/games/unins.exe");
        EXPECT_EQ(games_.GetCurrentPath(Record(id)), "");  // no CurrentPathKey: nothing read
    }
    // Lines, not just Errors, is checked: reading by ID with no CurrentPathKey logs nothing at any
    // level.
    EXPECT_THAT(log_.Lines(), IsEmpty());
}

TEST_F(GameRegistryTest, UnreadableRecordsReadAsEmptyTextWithTheirLine) {
    // 259 characters plus the NUL fill 260 bytes and are read; one more character makes the value
    // read as missing.
    const std::string text259 = "/" + std::string(254, 'a') + ".exe";
    const std::string text260 = "/" + std::string(255, 'a') + ".exe";
    ASSERT_EQ(text259.size(), 259u);
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;  // empty with type 0: nothing stored
        std::string result;
        std::string error;
    };
    // Only string types are read. REG_EXPAND_SZ comes back unexpanded, while a DWORD or a string
    // without its NUL logs "not found". For "missing value" the key is created holding only
    // "Other"; for "missing key", type 0 stores nothing and the error names the key.
    const Case cases[] = {
        {"259 characters", REG_SZ, Sz(text259), text259, ""},
        {"260 characters", REG_SZ, Sz(text260), "", "Registry value not found. Value Name: Exe"},
        {"unexpanded", REG_EXPAND_SZ, Sz("%ProgramFiles%\\x.exe"), "%ProgramFiles%\\x.exe", ""},
        {"a number", REG_DWORD, test::DwordBytes(1), "",
         "Registry value not found. Value Name: Exe"},
        {"no NUL", REG_SZ, "/a.exe", "", "Registry value not found. Value Name: Exe"},
        {"missing value", REG_SZ, "", "", "Registry value not found. Value Name: Exe"},
        {"missing key", 0, "", "", "Registry key not found. Key Name: Software\\Missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so each case's Error lines are checked alone.
        test::LogCapture log;
        // Each case has its own key named after it, so a value stored by one case cannot be read
        // by another.
        std::string key = std::string("Software\\") + (c.type ? c.name : "Missing");
        if (c.type) {
            if (c.bytes.empty())
                StoreValue(HKEY_LOCAL_MACHINE, key, "Other", REG_SZ, Sz("x"));
            else
                StoreValue(HKEY_LOCAL_MACHINE, key, "Exe", c.type, c.bytes);
        }
        EXPECT_EQ(games_.GetInstallPath(Record("x", key + "\\Exe")), c.result);
        if (c.error.empty())
            EXPECT_THAT(log.Errors(), IsEmpty());
        else
            EXPECT_THAT(log.Errors(), ElementsAre(c.error));
    }
}

// The command line is cut after the first ".exe" and an opening quote is dropped. For
// "x.exe.d/b.exe" the cut leaves dir/x.exe, which does not exist. A folder named "*.exe" counts,
// and a line with no ".exe" never does.
TEST_F(GameRegistryTest, ExecutableOfAStoredCommandLine) {
    const std::string dir = files_.str();
    MakeFile("Game Dir/Sample.exe");
    MakeFile("x.exe.d/b.exe");
    MakeFile("Sample.bat");
    std::filesystem::create_directories(files_ / "folder.exe");
    struct Case {
        std::string commandLine;
        bool exists;
    };
    std::vector<Case> cases = {
        {"\"" + dir + "/Game Dir/Sample.exe\" -window", true},
        {dir + "/Game Dir/Sample.exe /x", true},
        {dir + "/Game Dir/Sample.EXE", false},  // another name on a case-sensitive system
        {"\"" + dir + "/Game Dir/Sample.exe", true},
        {dir + "/x.exe.d/b.exe", false},  // only the first ".exe" counts
        {dir + "/folder.exe", true},
        {dir + "/Sample.bat", false},
        {dir + "/Game Dir", false},
        {"", false},
    };
    // The lower-cased whole path must exist, so this case is added only when the temporary
    // folder's path is already lower case.
    if (dir == text::AsciiLowerCopy(dir)) {
        MakeFile("lower/game.exe");
        cases.push_back({dir + "/LOWER/GAME.EXE -x", true});  // found lower-cased
    }
    for (const auto& c : cases)
        EXPECT_EQ(CGameRegistry::ExecutableExists(c.commandLine), c.exists) << c.commandLine;
}

TEST_F(GameRegistryTest, AGameIsInstalledWhenItsExecutableExists) {
    const std::string exe = MakeFile("Sample/Sample.exe");
    StoreValue(HKEY_LOCAL_MACHINE, std::string(kGamesRoot) + "\\Sample", "InstallPath", REG_SZ,
               Sz("\"" + exe + "\" -window"));
    StoreValue(HKEY_LOCAL_MACHINE, std::string(kGamesRoot) + "\\Moved", "InstallPath", REG_SZ,
               Sz(files_.str() + "/Moved/Moved.exe"));
    // A quoted InstallPath with arguments is installed when its executable exists, and it logs no
    // error.
    EXPECT_TRUE(games_.IsInstalled(Record("Sample")));
    EXPECT_THAT(log_.Errors(), IsEmpty());

    // A record whose file is missing logs two Error lines: the message, then the system text for
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(games_.IsInstalled(Record("Moved")));
    EXPECT_THAT(
        log_.Errors(),
        ElementsAre("Found a registry entry for Moved, but the returned file name does not exist!",
                    "GetLastError returned: " + SystemErrorText(ERROR_FILE_NOT_FOUND) + "."));

    // A missing key first logs "key not found" and then the same two lines. The last line is
    // checked only up to its prefix.
    test::LogCapture log;
    EXPECT_FALSE(games_.IsInstalled(Record("Ghost")));
    std::vector<std::string> errors = log.Errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0],
              std::string("Registry key not found. Key Name: ") + kGamesRoot + "\\Ghost");
    EXPECT_EQ(errors[1],
              "Found a registry entry for Ghost, but the returned file name does not exist!");
    EXPECT_EQ(errors[2].rfind("GetLastError returned: ", 0), 0u);
}

TEST_F(GameRegistryTest, InstalledListFollowsTheCatalog) {
    // An empty catalog lists nothing.
    EXPECT_EQ(games_.ListInstalled(CGameCatalog()), "");  // no product loaded yet

    test::TempDir catalogDir;
    ASSERT_TRUE(test::WriteFile(
        catalogDir / "catalog.xml",
        "<Response><Settings><ProductName>P</ProductName><TambleStreamSite>s</TambleStreamSite>"
        "</Settings><Games><Game><ID>C</ID></Game><Game><ID>A</ID></Game><Game><ID>B</ID></Game>"
        "</Games></Response>"));
    CGameCatalog catalog;
    ASSERT_TRUE(catalog.Load((catalogDir / "catalog.xml").string(), DocumentSource::AnyAddress));

    struct Case {
        std::vector<std::string> installed;
        const char* list;
    };
    // IDs are joined by ';' in ascending order, not in the catalog's C, A, B order: {"A", "C"}
    // gives "A;C".
    const Case cases[] = {{{"A", "B"}, "A;B"},
                          {{"C"}, "C"},
                          {{}, ""},
                          {{"A", "C"}, "A;C"},
                          {{"A", "B", "C"}, "A;B;C"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        for (const char* id : {"A", "B", "C"}) {
            // Each round points the records at a fresh folder; only the installed exist there.
            std::string exe = files_.str() + "/" + std::to_string(round) + "/" + id + ".exe";
            StoreValue(HKEY_LOCAL_MACHINE, std::string(kGamesRoot) + "\\" + id, "InstallPath",
                       REG_SZ, Sz(exe));
        }
        for (const auto& id : c.installed) MakeFile(std::to_string(round) + "/" + id + ".exe");
        test::LogCapture log;
        EXPECT_EQ(games_.ListInstalled(catalog), c.list);
        // A game that is not installed is an answer of the list, not an error.
        EXPECT_THAT(log.Errors(), IsEmpty());
        // ListInstalled logs a missing executable as a Debug line, not an Error. With {"C"}
        // installed, two such lines are expected.
        std::size_t notInstalledLines = 0;
        for (const auto& line : log.Lines())
            notInstalledLines += line.rfind(" D> Found a registry entry for ", 0) == 0 &&
                                 line.ends_with("but the returned file name does not exist!");
        EXPECT_EQ(notInstalledLines, 3 - c.installed.size());
        ++round;
    }
}

// A non-empty alternate key is used as it stands, with only the full hive names parsed off. An
// empty one is derived by dropping the last component of InstallPathKey and adding Params or
// Results. When InstallPathKey is empty or has no backslash, the games key of the ID is used.
// "HKEY_CURRENT_USER\SampleKey" gives "HKEY_CURRENT_USER\Params" under HKEY_LOCAL_MACHINE.
TEST_F(GameRegistryTest, ParamsAndResultsKeys) {
    const std::string gamesKey = std::string(kGamesRoot) + "\\Sample";
    struct Case {
        const char* alternate;
        const char* installPathKey;
        HKEY hive;
        std::string key;  // without the Params / Results component when derived
        bool derived;
    };
    const Case cases[] = {
        {"HKEY_CURRENT_USER\\Software\\P", "", HKEY_CURRENT_USER, "Software\\P", false},
        {"HKEY_USERS\\S-1\\P", "", HKEY_USERS, "S-1\\P", false},
        {"Software\\P", "", HKEY_LOCAL_MACHINE, "Software\\P", false},
        {"HKLM\\P", "", HKEY_LOCAL_MACHINE, "HKLM\\P", false},
        {"HKEY_USERS", "", HKEY_LOCAL_MACHINE, "HKEY_USERS", false},
        {"", "Software\\Quorvane\\Quorvane Online\\Sample\\InstallPath", HKEY_LOCAL_MACHINE,
         "Software\\Quorvane\\Quorvane Online\\Sample", true},
        {"", "", HKEY_LOCAL_MACHINE, gamesKey, true},
        {"", "SampleKey", HKEY_LOCAL_MACHINE, gamesKey, true},
        {"", "HKEY_CURRENT_USER\\Software\\V\\S\\InstallPath", HKEY_CURRENT_USER, "Software\\V\\S",
         true},
        {"", "HKEY_CURRENT_USER\\SampleKey", HKEY_LOCAL_MACHINE, "HKEY_CURRENT_USER", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.alternate) + "|" + c.installPathKey);
        GameRecord record = Record("Sample", c.installPathKey);
        record.AlternateParamKey = record.AlternateResultsKey = c.alternate;
        // hive is an out parameter. It is reset before each call, so a call that leaves it alone
        // is checked against HKEY_LOCAL_MACHINE.
        HKEY hive = HKEY_LOCAL_MACHINE;
        EXPECT_EQ(games_.GetParamsKey(record, hive), c.derived ? c.key + "\\Params" : c.key);
        EXPECT_EQ(hive, c.hive);
        hive = HKEY_LOCAL_MACHINE;
        EXPECT_EQ(games_.GetResultsKey(record, hive), c.derived ? c.key + "\\Results" : c.key);
        EXPECT_EQ(hive, c.hive);
    }
}

}  // namespace
}  // namespace tgm
