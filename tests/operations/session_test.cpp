// Game sessions: a launched game is seen running by every process of the user until the last
// process of its group ends, a second start is refused, a stop ends the whole group (SIGKILL
// after the grace for what ignores SIGTERM), and each session's time is added to its game once,
// also when its watcher died.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "config/game_registry.h"
#include "config/play_time.h"
#include "operations/game_sessions.h"
#include "operations/process_manager.h"
#include "platform/process/process.h"
#include "platform/process/process_group.h"
#include "testing/eventually.h"
#include "tests/operations/operations_fixture.h"
#include "tests/support/fake_env.h"

namespace tgm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Eventually;
using test::NotificationRecorder;
using test::TempDir;
using test::WriteScript;

GameRecord Game(const std::string& id) {
    GameRecord g;
    g.ID = id;
    return g;
}

// Runs, and is not just waiting to be collected by its parent.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::int64_t PlayedSeconds(const std::string& id) {
    return ReadPlayTime(CGameRegistry::Acquire()->GetGamesKey(id)).seconds;
}

pid_t ReadPid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

class SessionTest : public ::testing::Test {
  protected:
    TempDir dir_;
    NotificationRecorder events_;
    std::unique_ptr<CProcessManager> manager_ = std::make_unique<CProcessManager>(events_.window());
};

// A game that ignores SIGTERM and whose child, forked into its group, ignores it too: a stop
// ends both once the grace is over; the launching manager hears GameEnd as for any end.
TEST_F(SessionTest, StopEndsTheWholeGroupAndASecondStartIsRefused) {
    const fs::path grandchild = dir_ / "grandchild";
    const fs::path game = WriteScript(dir_ / "stubborn.exe",
                                      "trap '' TERM\n(trap '' TERM; while :; do sleep 1; done) &\n"
                                      "echo $! > '" +
                                          grandchild.string() + "'\nwhile :; do sleep 1; done\n");
    manager_->SetStarter("https://play.example");
    ASSERT_TRUE(manager_->LaunchGame(Game("stubborn"), game.string(), "", true));
    ASSERT_TRUE(events_.WaitFor("GameStart"));
    ASSERT_TRUE(Eventually([&] { return ReadPid(grandchild) != 0; }, 5000ms));
    const pid_t child = ReadPid(grandchild);

    std::optional<SessionInfo> running = RunningSession("stubborn");
    ASSERT_TRUE(running);
    EXPECT_EQ(running->startedBy, "https://play.example");
    EXPECT_GT(running->group, 0);

    // Another manager (another page) may not start it again.
    NotificationRecorder otherEvents;
    CProcessManager other(otherEvents.window());
    EXPECT_TRUE(other.LaunchGame(Game("stubborn"), game.string(), "", true));
    ASSERT_TRUE(otherEvents.WaitFor("Error"));
    EXPECT_EQ((std::vector<std::string>{"SetGameInfo(stubborn)", "Error(2)"}),
              otherEvents.Summary());

    test::ScopedFakeEnv env;
    ASSERT_TRUE(StopSession("stubborn"));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(Running(child)) << "killed before the grace was over";
    env->SleepFor(5s, nullptr);
    EXPECT_TRUE(
        Eventually([&] { return !Running(child) && !process::GroupAlive(running->group); }, 2000ms))
        << "the game or its child runs on";
    EXPECT_TRUE(events_.WaitFor("GameEnd"));
    EXPECT_TRUE(Eventually([] { return !RunningSession("stubborn"); }, 1000ms));
    EXPECT_FALSE(StopSession("stubborn"));
}

// The session lasts until the group's last process ends, and its time is added once.
TEST_F(SessionTest, PlayTimeFollowsTheWallClockUntilTheLastProcessEnds) {
    const fs::path game =
        WriteScript(dir_ / "short.exe", "(sleep 3) &\nexit 0\n");  // the leader ends at once
    const std::int64_t before = PlayedSeconds("short");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager_->LaunchGame(Game("short"), game.string(), "", true));
    ASSERT_TRUE(events_.WaitFor("GameEnd"));
    EXPECT_TRUE(RunningSession("short")) << "a forked process keeps the session";
    ASSERT_TRUE(Eventually([] { return !RunningSession("short"); }, 8000ms));
    ASSERT_TRUE(Eventually([&] { return PlayedSeconds("short") > before; }, 2000ms));
    const auto wall =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_NEAR(static_cast<double>(PlayedSeconds("short") - before), static_cast<double>(wall),
                2.0);
    EXPECT_FALSE(ReadPlayTime(CGameRegistry::Acquire()->GetGamesKey("short")).lastPlayed.empty());
}

// A record left by a watcher that died (a killed bridge): settled from its start to its last
// sign of life at the next look, once; a game of such a record that still runs is watched again.
TEST_F(SessionTest, ARecordWhoseWatcherDiedIsSettledOnce) {
    // An ended group: a child of our own that has been collected.
    PROCESS_INFORMATION ended;
    const fs::path quick = WriteScript(dir_ / "quick.exe", "exit 0\n");
    ASSERT_TRUE(CreateProcessA(quick.c_str(), "", "", &ended, -1, ChildGroup::Own));
    WaitForSingleObject(ended.hProcess, INFINITE);
    CloseHandle(ended.hProcess);
    {
        SessionInfo info{"orphan", static_cast<pid_t>(ended.dwProcessId), 0, "tgm", 0};
        info.started = static_cast<std::int64_t>(std::time(nullptr)) - 100;
        std::string error;
        std::optional<SessionRecord> record = SessionRecord::Create(info, &error);
        ASSERT_TRUE(record) << error;
        // Its watcher was last seen 40 s after the start, then died (the lock goes here).
        const std::string path = SessionRecordPath("orphan");
        struct timespec times[2] = {{info.started + 40, 0}, {info.started + 40, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    const std::int64_t before = PlayedSeconds("orphan");
    EXPECT_FALSE(RunningSession("orphan"));
    EXPECT_EQ(PlayedSeconds("orphan") - before, 40);
    SettleAbandonedSessions();
    EXPECT_EQ(PlayedSeconds("orphan") - before, 40) << "counted twice";
    EXPECT_FALSE(fs::exists(SessionRecordPath("orphan")));

    // A running game whose record lost its watcher is watched again.
    PROCESS_INFORMATION running;
    const fs::path held = WriteScript(dir_ / "held.exe", "sleep 1\n");
    ASSERT_TRUE(CreateProcessA(held.c_str(), "", "", &running, -1, ChildGroup::Own));
    {
        SessionInfo info{"adopted", static_cast<pid_t>(running.dwProcessId),
                         static_cast<std::int64_t>(std::time(nullptr)), "tgm", 0};
        std::string error;
        ASSERT_TRUE(SessionRecord::Create(info, &error)) << error;
    }
    EXPECT_TRUE(RunningSession("adopted"));
    WaitForSingleObject(running.hProcess, INFINITE);
    CloseHandle(running.hProcess);
    EXPECT_TRUE(Eventually([] { return !fs::exists(SessionRecordPath("adopted")); }, 2000ms));
}

}  // namespace
}  // namespace tgm
