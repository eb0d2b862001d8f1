// Launch, uninstall and the manager's frame: notifications in order, the busy rule, working
// folders and command lines of the child, teardown while a game runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "operations/process_manager.h"
#include "tests/operations/operations_fixture.h"

namespace tgm {
namespace {

namespace fs = std::filesystem;
using test::NotificationRecorder;
using test::ReadLines;
using test::ReportingBody;
using test::TempDir;
using test::WriteScript;
using Summary = std::vector<std::string>;

GameRecord Game(const std::string& id) {
    GameRecord g;
    g.ID = id;
    return g;
}

// A game that runs until the test lets it end: it writes its pid, then waits for a file.
struct HeldGame {
    TempDir dir;
    fs::path exe =
        WriteScript(dir / "held.exe", "echo $$ > '" + (dir / "pid").string() + "'\nwhile [ ! -e '" +
                                          (dir / "go").string() + "' ]; do sleep 0.01; done\n");
    ~HeldGame() { Release(); }
    void Release() { test::WriteFile(dir / "go", ""); }
    unsigned long Pid() const { return std::stoul("0" + test::ReadFile(dir / "pid")); }
};

class LaunchTest : public ::testing::Test {
  protected:
    TempDir dir_;
    NotificationRecorder events_;
    std::unique_ptr<CProcessManager> manager_ = std::make_unique<CProcessManager>(events_.window());
};

// The child gets the page's parameters split as the platform splits a command line, runs in the
// given folder, and the notifications come as SetGameInfo, GameStart, GameEnd.
TEST_F(LaunchTest, SynchronousLaunchPassesParametersAndFolder) {
    const fs::path report = dir_ / "report.txt";
    const fs::path exe = WriteScript(dir_ / "bin game.exe", ReportingBody(report, 4));
    fs::create_directory(dir_ / "work dir");
    const std::string work = (dir_ / "work dir").string();
    struct Case {
        std::string params;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"-level 3", {"[-level]", "[3]"}},
        {" already blank", {"[already]", "[blank]"}},
        {R"("C:\Games\My Game" -name="Ann O'Neil")",
         {R"([C:\Games\My Game])", "[-name=Ann O'Neil]"}},
        {R"(say \"hi\" a\\b \\\"q)", {"[say]", R"(["hi"])", R"([a\\b])", R"([\"q])"}},
    };
    for (const Case& c : cases) {
        fs::remove(report);
        EXPECT_TRUE(manager_->LaunchGame(Game("g1"), exe.string(), work, c.params, false));
        std::vector<std::string> expected = {work};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(expected, ReadLines(report)) << c.params;
    }
    events_.Pump();
    Summary once = {"SetGameInfo(g1)", "GameStart", "GameEnd"};
    Summary all;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        all.insert(all.end(), once.begin(), once.end());
    EXPECT_EQ(all, events_.Summary());
}

// Without a working folder the game runs in its command's folder; a folder that does not exist
// is a creation failure (error 2) and nothing runs.
TEST_F(LaunchTest, WorkingFolderDefaultsToCommandsFolderAndMissingOneFails) {
    const fs::path report = dir_ / "report.txt";
    fs::create_directory(dir_ / "game");
    const fs::path exe = WriteScript(dir_ / "game" / "play.exe", ReportingBody(report));
    EXPECT_TRUE(manager_->LaunchGame(Game("g"), exe.string(), "", false));
    EXPECT_EQ(std::vector<std::string>{(dir_ / "game").string()}, ReadLines(report));

    fs::remove(report);
    EXPECT_FALSE(manager_->LaunchGame(Game("g"), exe.string(), (dir_ / "nowhere").string(), false));
    EXPECT_FALSE(fs::exists(report));
    events_.Pump();
    EXPECT_EQ((Summary{"SetGameInfo(g)", "GameStart", "GameEnd", "SetGameInfo(g)", "Error(2)"}),
              events_.Summary());
}

// Commands the executable check refuses end after SetGameInfo; a quoted command passes the
// check but is no file name, so its creation fails with error 2; an async request on them
// likewise only posts SetGameInfo.
TEST_F(LaunchTest, RefusedAndUnstartableCommands) {
    const fs::path exe = WriteScript(dir_ / "ok.exe", "exit 0\n");
    WriteScript(dir_ / "script.sh", "exit 0\n");
    // The page's thread handles each request's notifications before it makes the next one.
    EXPECT_FALSE(manager_->LaunchGame(Game("missing"), (dir_ / "gone.exe").string(), "", false));
    events_.Pump();
    EXPECT_FALSE(manager_->LaunchGame(Game("noexe"), (dir_ / "script.sh").string(), "", true));
    events_.Pump();
    EXPECT_FALSE(manager_->LaunchGame(Game("empty"), "", "", false));
    events_.Pump();
    EXPECT_FALSE(manager_->LaunchGame(Game("quoted"), "\"" + exe.string() + "\" -x", "", false));
    events_.Pump();
    EXPECT_EQ((Summary{"SetGameInfo(missing)", "SetGameInfo(noexe)", "SetGameInfo(empty)",
                       "SetGameInfo(quoted)", "Error(2)"}),
              events_.Summary());
}

// While an asynchronous launch runs, every asynchronous request is refused with error 5 and no
// SetGameInfo (a launch also logs the busy line); a synchronous uninstall beside it runs with
// a record of its own, so the running game's SetGameInfo still names that game. After the game
// ends the next asynchronous request is accepted.
TEST_F(LaunchTest, LongRunningGameWhileOtherRequestsArrive) {
    test::LogCapture log;
    HeldGame game;
    const fs::path report = dir_ / "uninstall.txt";
    const fs::path uninstaller = WriteScript(dir_ / "unins000.exe", ReportingBody(report));

    ASSERT_TRUE(manager_->LaunchGame(Game("long"), game.exe.string(), "", "-param", true));
    ASSERT_TRUE(events_.WaitFor("GameStart"));
    EXPECT_FALSE(manager_->InstallGame(Game("other"), true));
    EXPECT_FALSE(manager_->UninstallGame(Game("other"), uninstaller.string(), true));
    EXPECT_FALSE(log.Contains("CProcessManager::LaunchGame  ERROR_CTRLBUSY"));
    EXPECT_FALSE(manager_->LaunchGame(Game("other"), game.exe.string(), "", true));
    EXPECT_TRUE(log.Contains("CProcessManager::LaunchGame  ERROR_CTRLBUSY"));
    // Synchronous requests skip the busy rule; this one must not take the launch's parameters
    // or folder.
    EXPECT_TRUE(manager_->UninstallGame(Game("beside"), uninstaller.string(), false));
    EXPECT_EQ(std::vector<std::string>{dir_.str()}, ReadLines(report));

    game.Release();
    ASSERT_TRUE(events_.WaitFor("GameEnd"));
    EXPECT_EQ((Summary{"SetGameInfo(long)", "GameStart", "Error(5)", "Error(5)", "Error(5)",
                       "SetGameInfo(beside)", "UninstallStart", "UninstallEnd", "GameEnd"}),
              events_.Summary());

    ASSERT_TRUE(manager_->UninstallGame(Game("next"), uninstaller.string(), true));
    ASSERT_TRUE(events_.WaitFor("UninstallEnd", 2));
    const Summary all = events_.Summary();
    EXPECT_EQ((Summary{"SetGameInfo(next)", "UninstallStart", "UninstallEnd"}),
              Summary(all.end() - 3, all.end()));
}

// Destroying the manager while a game runs neither waits for the game nor kills it: the worker is
// joined at once, the game keeps running, the reaper collects it when it ends, and nothing is
// posted for it.
TEST_F(LaunchTest, TeardownWhileAGameRunsLeavesItRunning) {
    HeldGame game;
    ASSERT_TRUE(manager_->LaunchGame(Game("kept"), game.exe.string(), "", true));
    ASSERT_TRUE(events_.WaitFor("GameStart"));
    for (int i = 0; i < 2000 && game.Pid() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const unsigned long pid = game.Pid();
    ASSERT_NE(0u, pid);

    manager_.reset();
    events_.Destroy();
    EXPECT_EQ(0, kill(static_cast<pid_t>(pid), 0)) << "the game was stopped with its manager";

    const std::size_t before = events_.all().size();
    game.Release();
    EXPECT_TRUE(test::WaitUntilGone(pid)) << "the game was not reaped after it ended";
    events_.Pump();
    EXPECT_EQ(before, events_.all().size());
    EXPECT_EQ((Summary{"SetGameInfo(kept)", "GameStart"}), events_.Summary());
}

// The uninstall command must name an existing file as stored: quoted, with arguments or empty,
// it ends after SetGameInfo. A plain one runs in its own folder with an empty command line,
// even after a launch with parameters and a folder.
TEST_F(LaunchTest, UninstallRunsStoredCommandAsIs) {
    const fs::path report = dir_ / "report.txt";
    fs::create_directory(dir_ / "game");
    const fs::path game = WriteScript(dir_ / "game" / "game.exe", "exit 0\n");
    const fs::path uninstaller =
        WriteScript(dir_ / "game" / "unins000.exe", ReportingBody(report, 9));
    EXPECT_FALSE(manager_->UninstallGame(Game("q"), "\"" + uninstaller.string() + "\"", false));
    events_.Pump();
    EXPECT_FALSE(manager_->UninstallGame(Game("a"), uninstaller.string() + " /S", true));
    events_.Pump();
    EXPECT_FALSE(manager_->UninstallGame(Game("e"), "", false));
    events_.Pump();
    ASSERT_TRUE(manager_->LaunchGame(Game("g"), game.string(), dir_.str(), "-windowed", false));
    events_.Pump();
    EXPECT_TRUE(manager_->UninstallGame(Game("u"), uninstaller.string(), false));
    EXPECT_EQ(std::vector<std::string>{(dir_ / "game").string()}, ReadLines(report));
    events_.Pump();
    EXPECT_EQ((Summary{"SetGameInfo(q)", "SetGameInfo(a)", "SetGameInfo(e)", "SetGameInfo(g)",
                       "GameStart", "GameEnd", "SetGameInfo(u)", "UninstallStart", "UninstallEnd"}),
              events_.Summary());
}

}  // namespace
}  // namespace tgm
