// `tgm settings` run as a child process against a registry folder of the test's own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <regex>

#include "config/registry_functions.h"
#include "platform/fs/fs.h"
#include "platform/registry/unique_key.h"
#include "testing/built_paths.h"
#include "testing/temp_dir.h"

namespace tgm {
namespace {

// The settings key under HKEY_LOCAL_MACHINE that the tests write and the child reads through the
// inherited registry folder.
constexpr const char* kKey = "Software\\Quorvane\\TambleGameManager";

struct RunResult {
    int status = -1;
    std::string output;  // stdout and stderr
};

// Runs the built tgm through the shell with stderr merged into stdout. status stays -1 when popen
// fails or the child does not exit normally.
RunResult RunTgm(const std::string& arguments) {
    RunResult run;
    std::string command = std::string(test::built::kTgm) + " " + arguments + " 2>&1";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return run;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, child)) > 0;)
        run.output.append(buffer, n);
    int status = pclose(child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Creates the key if needed and stores a 4-byte DWORD. ASSERT in this void helper returns only
// from the helper, so the calling test continues.
void SetDword(const char* name, DWORD value) {
    registry::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value),
              ERROR_SUCCESS);
}

class SettingsCommandTest : public ::testing::Test {
  protected:
    test::ScopedRegistryDir registry_;  // inherited by the child through the environment
    test::TempDir logs_;
};

// With LogLevel 13, the output lists Debug Warn Error, and the log must hold exactly one debug,
// one warning and one error line.
TEST_F(SettingsCommandTest, ShowsTheSettingsAndLogsAtEachLevel) {
    ASSERT_EQ(WriteRegistryString(kKey, "LogFilePath", logs_.str(), HKEY_LOCAL_MACHINE), 0);
    ASSERT_EQ(WriteRegistryString(kKey, "ProductListURL", "http://127.0.0.1:9/products.xml",
                                  HKEY_LOCAL_MACHINE),
              0);
    SetDword("LogLevel", 13);

    RunResult run = RunTgm("settings arcade");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("product ID      arcade\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("LogFilePath     " + logs_.str() + "\n"), std::string::npos);
    EXPECT_NE(run.output.find("LogLevel        13 (Debug Warn Error)\n"), std::string::npos);
    EXPECT_NE(run.output.find("ProductListURL  http://127.0.0.1:9/products.xml\n"),
              std::string::npos);

    std::vector<std::string> files;
    // Exactly one logs-*.log file must be created in the configured folder, and its full path must
    // be printed.
    ASSERT_TRUE(fs::ListNames(logs_.str(), "logs-", ".log", files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(run.output.find("log file        " + logs_.str() + "/" + files[0] + "\n"),
              std::string::npos);
    // regex_match must match the whole log, so no line may come before, between or after these
    // three. Each line is a timestamp, " - ", a level marker, text ending in "product arcade", and
    // CRLF.
    const std::regex kLines(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d [AP]M -  D> .*product arcade\r\n"
        "[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d [AP]M - \\*W> .*product arcade\r\n"
        "[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d [AP]M - \\*E> .*product "
        "arcade\r\n");
    std::string log = test::ReadFile(logs_ / files[0]);
    EXPECT_TRUE(std::regex_match(log, kLines)) << log;
}

TEST_F(SettingsCommandTest, FailsWhenTheLogCannotBeOpened) {
    // The log path names a folder that does not exist. tgm still prints the settings, then fails
    // with status 1 and does not create the folder.
    std::string missing = (logs_ / "missing").string();
    ASSERT_EQ(WriteRegistryString(kKey, "LogFilePath", missing, HKEY_LOCAL_MACHINE), 0);
    RunResult run = RunTgm("settings arcade");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("LogLevel        (not set"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the log file could not be opened: " + missing + "/logs-"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::Exists(missing));
}

TEST_F(SettingsCommandTest, ArgumentsAndHelp) {
    RunResult help = RunTgm("settings --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: tgm settings PRODUCTID\n", 0), 0u) << help.output;
    // A missing product ID, two of them or an empty one each exit with status 2 and print the
    // usage line.
    for (const char* bad : {"settings", "settings a b", "settings ''"}) {
        RunResult run = RunTgm(bad);
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_NE(run.output.find("usage: tgm settings PRODUCTID"), std::string::npos) << bad;
    }
}

}  // namespace
}  // namespace tgm
