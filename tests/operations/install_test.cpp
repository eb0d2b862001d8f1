// Install: download from a real HTTP server on 127.0.0.1 or the streaming component's file,
// digest check, the installer's run, what stays on disk after each failure.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "operations/process_manager.h"
#include "testing/http_server.h"
#include "tests/operations/operations_fixture.h"
#include "tests/support/fake_env.h"
#include "tests/support/small_filesystem.h"

namespace tgm {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::NotificationRecorder;
using test::ReadLines;
using test::ReportingBody;
using test::TempDir;
using Summary = std::vector<std::string>;

// Every test of this file stages installers in a temporary folder of its own, set once before
// any thread starts.
class InstallEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        tmp_ = std::make_unique<TempDir>();
        setenv("TMPDIR", tmp_->str().c_str(), 1);
        setenv("XDG_CACHE_HOME", (tmp_->path() / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (tmp_->path() / "run").c_str(), 1);
        // Games' play time goes to the user's hive.
        setenv("TGM_REGISTRY_DIR", (tmp_->path() / "registry").c_str(), 1);
    }
    void TearDown() override { tmp_.reset(); }
    static const fs::path& Tmp() { return tmp_->path(); }
    // Where installs stage: the user's cache.
    static fs::path Staging() { return tmp_->path() / "cache" / "tgm" / "staging"; }

  private:
    static inline std::unique_ptr<TempDir> tmp_;
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new InstallEnvironment);

// The staging folders present now.
std::set<fs::path> StagingFolders() {
    std::set<fs::path> found;
    if (!fs::exists(InstallEnvironment::Staging())) return found;
    for (const auto& e : fs::directory_iterator(InstallEnvironment::Staging()))
        if (e.path().filename().string().starts_with("QVM")) found.insert(e.path());
    return found;
}

class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const fs::path& p : StagingFolders()) fs::remove_all(p);
    }

    GameRecord Game(const std::string& id, const std::string& body,
                    const std::string& digest = "") {
        server_.Set("/" + id + "/setup.exe", HttpServer::Response::Text(body));
        GameRecord g;
        g.ID = id;
        g.URL = server_.Url("/" + id + "/setup.exe");
        g.Length = static_cast<DWORD>(body.size());
        g.Digest = digest;
        return g;
    }

    TempDir dir_;
    HttpServer server_;
    NotificationRecorder events_;
    CProcessManager manager_{events_.window()};
};

// A downloaded installer runs in its own staging folder named by the tick-count rule, with an
// empty command line even after a launch with parameters and a folder; the notifications come
// in order with chunk sizes adding up to the body; an installer that exits non-zero still gives
// InstallStart then InstallEnd; nothing stays on disk.
TEST_F(InstallTest, AsynchronousDownloadRunsInstallerAndCleansUp) {
    const fs::path report = dir_ / "report.txt";
    const std::string body = "#!/bin/sh\n" + ReportingBody(report, 3);
    const fs::path game = test::WriteScript(dir_ / "game.exe", "exit 0\n");
    ASSERT_TRUE(manager_.LaunchGame(GameRecord{}, game.string(), dir_.str(), "-p", false));
    events_.Pump();
    test::WriteFile(dir_ / "body", body);
    ASSERT_TRUE(manager_.InstallGame(Game("inst", body, test::Sha1Of(dir_ / "body")), true));
    ASSERT_TRUE(events_.WaitFor("InstallEnd"));

    EXPECT_EQ((Summary{"SetGameInfo()", "GameStart", "GameEnd", "SetGameInfo(inst)",
                       "DownloadUpdate", "DownloadComplete", "InstallStart", "InstallEnd"}),
              events_.Summary());
    EXPECT_EQ(body.size(), events_.DownloadedBytes());
    const std::vector<std::string> lines = ReadLines(report);
    ASSERT_EQ(1u, lines.size()) << "the installer got arguments";
    const fs::path staging = lines[0];
    EXPECT_EQ(InstallEnvironment::Staging(), staging.parent_path());
    EXPECT_TRUE(std::regex_match(staging.filename().string(), std::regex("QVM[0-9A-F]{1,4}\\.tmp")))
        << staging;
    EXPECT_FALSE(fs::exists(staging));
    ASSERT_EQ(1u, server_.RequestCount());
}

// Two installs in a row stage in two different folders; a synchronous install reports true when
// the installer ran to its end.
TEST_F(InstallTest, TwoInstallsUseTwoFolders) {
    const fs::path report = dir_ / "report.txt";
    const std::string body = "#!/bin/sh\npwd >> '" + report.string() + "'\n";
    const GameRecord g = Game("twice", body);
    EXPECT_TRUE(manager_.InstallGame(g, false));
    EXPECT_TRUE(manager_.InstallGame(g, false));
    const std::vector<std::string> folders = ReadLines(report);
    ASSERT_EQ(2u, folders.size());
    EXPECT_NE(folders[0], folders[1]);
    EXPECT_TRUE(StagingFolders().empty());
}

// What each failure posts, what the synchronous call returns, and what stays on disk.
TEST_F(InstallTest, FailuresPostTheirErrorAndLeaveWhatTheyShould) {
    const std::string wrongDigest(40, '0');
    {
        SCOPED_TRACE("digest mismatch: the folder and setup.exe stay, nothing runs");
        const fs::path ran = dir_ / "ran";
        EXPECT_FALSE(manager_.InstallGame(
            Game("digest", "#!/bin/sh\ntouch '" + ran.string() + "'\n", wrongDigest), false));
        events_.Pump();
        EXPECT_EQ(
            (Summary{"SetGameInfo(digest)", "DownloadUpdate", "DownloadComplete", "Error(4)"}),
            events_.Summary());
        EXPECT_FALSE(fs::exists(ran));
        const std::set<fs::path> left = StagingFolders();
        ASSERT_EQ(1u, left.size());
        EXPECT_TRUE(fs::exists(*left.begin() / "setup.exe"));
        fs::remove_all(*left.begin());
    }
    {
        SCOPED_TRACE("not a program: error 2, file deleted and folder removed");
        NotificationRecorder events;
        CProcessManager manager(events.window());
        EXPECT_FALSE(manager.InstallGame(Game("noprog", "<html>404 page</html>"), false));
        events.Pump();
        EXPECT_EQ(
            (Summary{"SetGameInfo(noprog)", "DownloadUpdate", "DownloadComplete", "Error(2)"}),
            events.Summary());
        EXPECT_TRUE(StagingFolders().empty());
    }
    {
        SCOPED_TRACE("body cut short: error 1 from the download, the partial file stays");
        NotificationRecorder events;
        CProcessManager manager(events.window());
        GameRecord g = Game("cut", "");
        HttpServer::Response cut = HttpServer::Response::Generated(200000);
        cut.cutAfterBytes = 1000;
        server_.Set("/cut/setup.exe", cut);
        {
            test::ScopedFakeEnv noPauses;  // between the five retries
            EXPECT_FALSE(manager.InstallGame(g, false));
        }
        events.Pump();
        const Summary s = events.Summary();
        ASSERT_FALSE(s.empty());
        EXPECT_EQ("SetGameInfo(cut)", s.front());
        EXPECT_EQ("Error(1)", s.back());
        EXPECT_EQ(s.end(), std::find(s.begin(), s.end(), "DownloadComplete"));
        const std::set<fs::path> left = StagingFolders();
        ASSERT_EQ(1u, left.size());
        EXPECT_EQ(events.DownloadedBytes(), fs::file_size(*left.begin() / "setup.exe"));
        fs::remove_all(*left.begin());
    }
    {
        SCOPED_TRACE("an error status, with a digest: error 1, and no empty partial file kept");
        NotificationRecorder events;
        CProcessManager manager(events.window());
        GameRecord g = Game("gone", "#!/bin/sh\n", wrongDigest);
        server_.Set("/gone/setup.exe", HttpServer::Response::Text("<html>gone</html>", 404));
        EXPECT_FALSE(manager.InstallGame(g, false));
        events.Pump();
        EXPECT_EQ("Error(1)", events.Summary().back());
        const fs::path partials = InstallEnvironment::Tmp() / "cache" / "tgm" / "partial";
        EXPECT_TRUE(!fs::exists(partials) || fs::is_empty(partials));
        for (const fs::path& p : StagingFolders()) fs::remove_all(p);
    }
}

// A download that fails on a worker thread ends there: error 1 posted, the catch-all's line
// logged, and the manager is free for the next request.
TEST_F(InstallTest, AsynchronousDownloadFailureEndsTheWorker) {
    test::LogCapture log;
    GameRecord g = Game("stalled", "");
    HttpServer::Response cut = HttpServer::Response::Generated(100000);
    cut.cutAfterBytes = 10;
    server_.Set("/stalled/setup.exe", cut);
    {
        test::ScopedFakeEnv noPauses;  // between the five retries
        ASSERT_TRUE(manager_.InstallGame(g, true));
        ASSERT_TRUE(events_.WaitFor("Error"));
    }
    for (int i = 0; i < 600 && !log.Contains("Unhandled update manager exception"); ++i)
        window::PumpFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.Contains("Unhandled update manager exception"));
    EXPECT_EQ("Error(1)", events_.Summary().back());
    for (const fs::path& p : StagingFolders()) fs::remove_all(p);
}

// A streamed install runs the component's file (made executable after its check) without any
// download and deletes it; a missing streamed file posts error 8 and runs nothing.
TEST_F(InstallTest, StreamedInstallerRunsOrIsReportedMissing) {
    const fs::path report = dir_ / "report.txt";
    GameRecord g;
    g.ID = "streamed";
    g.UseTambleStream = true;
    g.URL = server_.Url("/never");
    g.streamFilePath = (dir_ / "Streamed Setup.exe").string();
    test::WriteFile(g.streamFilePath, "#!/bin/sh\n" + ReportingBody(report));
    g.Digest = test::Sha1Of(g.streamFilePath);
    EXPECT_TRUE(manager_.InstallGame(g, false));
    EXPECT_EQ(1u, ReadLines(report).size());
    EXPECT_FALSE(fs::exists(g.streamFilePath));
    events_.Pump();

    g.ID = "nofile";
    EXPECT_FALSE(manager_.InstallGame(g, false));
    events_.Pump();
    EXPECT_EQ((Summary{"SetGameInfo(streamed)", "InstallStart", "InstallEnd", "SetGameInfo(nofile)",
                       "Error(8)"}),
              events_.Summary());
    EXPECT_EQ(0u, server_.RequestCount());
    for (const fs::path& p : StagingFolders()) fs::remove_all(p);
}

// The staging folder is the user's alone and the installer has no write permission left when it
// is checked and run, whatever the umask; a staging path that holds ".exe" still runs (the rule
// of catalog commands is not for our own path).
TEST_F(InstallTest, StagingIsPrivateAndTheInstallerRunsAsChecked) {
    const fs::path report = dir_ / "modes.txt";
    const std::string body = "#!/bin/sh\nstat -c %a \"$PWD\" \"$0\" > '" + report.string() + "'\n";
    test::WriteFile(dir_ / "body", body);
    const std::string digest = test::Sha1Of(dir_ / "body");
    const mode_t old = umask(0);
    EXPECT_TRUE(manager_.InstallGame(Game("modes", body, digest), false));
    umask(old);
    EXPECT_EQ((std::vector<std::string>{"700", "500"}), ReadLines(report));

    const fs::path odd = InstallEnvironment::Tmp() / "my.exec";
    fs::create_directory(odd);
    setenv("XDG_CACHE_HOME", odd.c_str(), 1);
    fs::remove(report);
    EXPECT_TRUE(manager_.InstallGame(Game("odd", body, digest), false));
    setenv("XDG_CACHE_HOME", (InstallEnvironment::Tmp() / "cache").c_str(), 1);
    EXPECT_EQ(2u, ReadLines(report).size());
    events_.Pump();
    EXPECT_EQ("InstallEnd", events_.Summary().back());
    EXPECT_TRUE(fs::is_empty(odd / "tgm" / "staging"));
}

// Staging folders of this user a day old go at the next install, each with an Info line; fresher
// ones stay. Partial downloads a week old go too.
TEST_F(InstallTest, StaleStagingFoldersAndPartialFilesAreRemoved) {
    test::LogCapture log;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    const fs::path stale = InstallEnvironment::Staging() / "QVMAAA1.tmp";
    const fs::path fresh = InstallEnvironment::Staging() / "QVMAAA2.tmp";
    fs::create_directories(stale);
    fs::create_directory(fresh);
    test::WriteFile(stale / "setup.exe", "left by a failed check");
    fs::last_write_time(stale, old);
    const fs::path partials = InstallEnvironment::Tmp() / "cache" / "tgm" / "partial";
    fs::create_directories(partials);
    test::WriteFile(partials / "aged", "x");
    test::WriteFile(partials / "recent", "x");
    fs::last_write_time(partials / "aged", old - std::chrono::hours(24 * 6));

    EXPECT_TRUE(manager_.InstallGame(Game("clean", "#!/bin/sh\n"), false));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(log.Contains("Removed the staging folder " + stale.string() +
                             " left by an earlier install."));
    EXPECT_FALSE(fs::exists(partials / "aged"));
    EXPECT_TRUE(fs::exists(partials / "recent"));
    fs::remove_all(fresh);
}

// A cancel stops a running download at once: error 1, the staging folder gone, the partial
// file kept in the cache, from where the next install of the same file continues it. A game
// that runs is not stopped, and with nothing running there is nothing to cancel.
TEST_F(InstallTest, CancelStopsADownloadAndTheNextInstallContinuesIt) {
    constexpr std::uint64_t kLength = 4 * 1024 * 1024;
    const std::string body = "#!/bin/sh\nexit 0\n#" + std::string(kLength - 18, 'x');
    ASSERT_EQ(kLength, body.size());
    test::WriteFile(dir_ / "body", body);
    GameRecord g = Game("big", body, test::Sha1Of(dir_ / "body"));
    auto slow = HttpServer::Response::Text(body);
    slow.etag = "\"big-1\"";
    slow.chunkSize = 64 * 1024;
    slow.chunkDelay = std::chrono::milliseconds(20);
    server_.Set("/big/setup.exe", slow);

    EXPECT_FALSE(manager_.CancelOperation());
    ASSERT_TRUE(manager_.InstallGame(g, true));
    ASSERT_TRUE(events_.WaitFor("DownloadUpdate", 3));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager_.CancelOperation());
    ASSERT_TRUE(events_.WaitFor("Error"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ("Error(1)", events_.Summary().back());
    for (int i = 0; i < 200 && !StagingFolders().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(StagingFolders().empty());
    const fs::path partials = InstallEnvironment::Tmp() / "cache" / "tgm" / "partial";
    std::uintmax_t kept = 0;
    for (const auto& e : fs::directory_iterator(partials))
        if (e.path().extension() != ".validator") kept = fs::file_size(e.path());
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, kLength);

    slow.chunkDelay = std::chrono::milliseconds(0);
    server_.Set("/big/setup.exe", slow);
    const std::size_t before = server_.RequestCount();
    EXPECT_TRUE(manager_.InstallGame(g, false));
    ASSERT_EQ(before + 1, server_.RequestCount());
    EXPECT_EQ("bytes=" + std::to_string(kept) + "-", server_.Requests().back().Header("Range"));
    EXPECT_EQ("\"big-1\"", server_.Requests().back().Header("If-Range"));
    EXPECT_TRUE(fs::is_empty(partials));

    const fs::path game = test::WriteScript(dir_ / "game.exe", "sleep 1\n");
    ASSERT_TRUE(manager_.LaunchGame(GameRecord{}, game.string(), dir_.str(), true));
    ASSERT_TRUE(events_.WaitFor("GameStart"));
    EXPECT_FALSE(manager_.CancelOperation());
    EXPECT_TRUE(events_.WaitFor("GameEnd"));
}

// Teardown during a download stops it within a second: the worker is joined, the server is
// asked for nothing more, the partial file stays in the cache for the next install, the
// staging folder goes, and no installer runs later.
TEST_F(InstallTest, TeardownStopsTheDownloadAndJoinsItsWorker) {
    constexpr std::uint64_t kLength = 4 * 1024 * 1024;
    const fs::path ran = dir_ / "ran";
    const std::string head = "#!/bin/sh\ntouch '" + ran.string() + "'\nexit 0\n#";
    const std::string body = head + std::string(kLength - head.size(), 'x');
    test::WriteFile(dir_ / "body", body);
    GameRecord g = Game("torn", body, test::Sha1Of(dir_ / "body"));
    auto slow = HttpServer::Response::Text(body);
    slow.chunkDelay = std::chrono::milliseconds(20);
    server_.Set("/torn/setup.exe", slow);

    auto manager = std::make_unique<CProcessManager>(events_.window());
    ASSERT_TRUE(manager->InstallGame(g, true));
    ASSERT_TRUE(events_.WaitFor("DownloadUpdate", 3));
    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(StagingFolders().empty());

    const fs::path partials = InstallEnvironment::Tmp() / "cache" / "tgm" / "partial";
    auto kept = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& e : fs::directory_iterator(partials))
            if (e.path().extension() != ".validator") bytes += fs::file_size(e.path());
        return bytes;
    };
    const std::uintmax_t bytes = kept();
    EXPECT_GT(bytes, 0u);
    EXPECT_LT(bytes, kLength);
    // Long enough for a download left running to have ended and run its installer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(bytes, kept());
    EXPECT_EQ(1u, server_.RequestCount());
    EXPECT_FALSE(fs::exists(ran));
    for (const auto& e : fs::directory_iterator(partials)) fs::remove(e.path());
}

// A RAM-backed /tmp far smaller than the installer holds none of it: staging is in the cache
// beside the partial download, so a 3 MiB game installs with a 1 MiB temporary folder, and its
// finished download moves by a rename.
TEST_F(InstallTest, ABigInstallerNeverPassesThroughASmallTemporaryFolder) {
    test::SmallFilesystem tmp(1024 * 1024);
    if (!tmp.mounted()) GTEST_SKIP() << tmp.reason();
    const fs::path report = dir_ / "report.txt";
    const std::string head = "#!/bin/sh\npwd > '" + report.string() + "'\nexit 0\n#";
    const std::string body = head + std::string(3 * 1024 * 1024 - head.size(), 'x');
    test::WriteFile(dir_ / "body", body);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    EXPECT_TRUE(manager_.InstallGame(Game("big3", body, test::Sha1Of(dir_ / "body")), false));
    setenv("TMPDIR", InstallEnvironment::Tmp().c_str(), 1);
    events_.Pump();
    EXPECT_EQ("InstallEnd", events_.Summary().back());
    ASSERT_EQ(1u, ReadLines(report).size());
    EXPECT_EQ(InstallEnvironment::Staging(), fs::path(ReadLines(report)[0]).parent_path());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// One installer of a game runs at a time: an install of the game that comes while another
// manager's installer runs waits for its end before its own starts, and teardown ends that wait
// at once, running nothing.
TEST_F(InstallTest, OneInstallerOfAGameAtATime) {
    const fs::path go = dir_ / "go";
    const fs::path runs = dir_ / "runs";
    const std::string body = "#!/bin/sh\necho start >> '" + runs.string() + "'\nwhile [ ! -e '" +
                             go.string() + "' ]; do sleep 0.01; done\n" + "echo end >> '" +
                             runs.string() + "'\n";
    const GameRecord g = Game("locked", body);
    ASSERT_TRUE(manager_.InstallGame(g, true));
    ASSERT_TRUE(events_.WaitFor("InstallStart"));

    {
        SCOPED_TRACE("teardown while waiting");
        NotificationRecorder events;
        auto waiting = std::make_unique<CProcessManager>(events.window());
        ASSERT_TRUE(waiting->InstallGame(g, true));
        ASSERT_TRUE(events.WaitFor("DownloadComplete"));
        const auto start = std::chrono::steady_clock::now();
        waiting.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ((std::vector<std::string>{"start"}), ReadLines(runs));
    }

    NotificationRecorder events;
    CProcessManager second(events.window());
    ASSERT_TRUE(second.InstallGame(g, true));
    ASSERT_TRUE(events.WaitFor("DownloadComplete"));
    // An uninstall of the game waits likewise.
    const fs::path uninstaller =
        test::WriteScript(dir_ / "unins.exe", "echo uninstall >> '" + runs.string() + "'\n");
    NotificationRecorder uninstallEvents;
    CProcessManager third(uninstallEvents.window());
    ASSERT_TRUE(third.UninstallGame(g, uninstaller.string(), true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events.Pump();
    uninstallEvents.Pump();
    EXPECT_EQ((Summary{"SetGameInfo(locked)", "DownloadUpdate", "DownloadComplete"}),
              events.Summary());
    EXPECT_EQ((Summary{"SetGameInfo(locked)"}), uninstallEvents.Summary());
    test::WriteFile(go, "");
    ASSERT_TRUE(events_.WaitFor("InstallEnd"));
    ASSERT_TRUE(events.WaitFor("InstallEnd"));
    ASSERT_TRUE(uninstallEvents.WaitFor("UninstallEnd"));
    // Not recorded as installed anywhere: the second installer runs after the first, and the
    // uninstall, finding no game once it may run, runs nothing.
    EXPECT_EQ((std::vector<std::string>{"start", "end", "start", "end"}), ReadLines(runs));
    EXPECT_EQ((Summary{"SetGameInfo(locked)", "UninstallEnd"}), uninstallEvents.Summary());
    EXPECT_TRUE(StagingFolders().empty());
}

// An asynchronous install while another runs is refused with error 5 and no SetGameInfo.
TEST_F(InstallTest, AsynchronousInstallWhileBusyIsRefused) {
    const fs::path go = dir_ / "go";
    const GameRecord held =
        Game("held", "#!/bin/sh\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n");
    ASSERT_TRUE(manager_.InstallGame(held, true));
    ASSERT_TRUE(events_.WaitFor("InstallStart"));
    EXPECT_FALSE(manager_.InstallGame(Game("second", "#!/bin/sh\n"), true));
    test::WriteFile(go, "");
    ASSERT_TRUE(events_.WaitFor("InstallEnd"));
    EXPECT_EQ((Summary{"SetGameInfo(held)", "DownloadUpdate", "DownloadComplete", "InstallStart",
                       "Error(5)", "InstallEnd"}),
              events_.Summary());
    EXPECT_EQ(1u, server_.RequestCount());
}

}  // namespace
}  // namespace tgm

namespace tgm {
namespace {

// A page that retries when it hears of a failure is never refused as busy, and finds the
// staging folder already cleared wherever the failure clears it: each error is posted only once
// the worker is finished and its clean-up done. Several rounds each, since the order used to
// depend on which thread ran first.
TEST_F(InstallTest, ErrorsArriveOnlyAfterTheWorkerIsFinishedAndCleanedUp) {
    GameRecord missing;
    missing.ID = "missing";
    missing.UseTambleStream = true;
    missing.streamFilePath = (dir_ / "gone.exe").string();
    GameRecord cut = Game("cut", "");
    HttpServer::Response cutBody = HttpServer::Response::Generated(100000);
    cutBody.cutAfterBytes = 10;
    server_.Set("/cut/setup.exe", cutBody);
    struct Case {
        const char* name;
        GameRecord game;
        LPARAM code;
        bool folderCleared;  // a downloaded installer that failed its check stays for inspection
    };
    const Case cases[] = {
        {"wrong digest", Game("digest", "#!/bin/sh\n", std::string(40, '0')), 4, false},
        {"not a program", Game("noprog", "<html>404 page</html>"), 2, true},
        {"download cut", cut, 1, false},
        {"streamed file missing", missing, 8, true},
    };
    test::ScopedFakeEnv noPauses;  // between the cut download's five retries
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationRecorder events;
        CProcessManager manager(events.window());
        for (std::size_t round = 1; round <= 3; ++round) {
            // A retry refused as busy answers false (and posts error 5).
            ASSERT_TRUE(manager.InstallGame(c.game, true));
            ASSERT_TRUE(events.WaitFor("Error", round));
            EXPECT_EQ(c.code, events.all().back().lParam);
            if (c.folderCleared) {
                EXPECT_TRUE(StagingFolders().empty());
            }
            for (const fs::path& p : StagingFolders()) fs::remove_all(p);
        }
    }
}

}  // namespace
}  // namespace tgm
