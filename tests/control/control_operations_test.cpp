// Installs, launches and refusals seen from the page: the events that reach the sink, in order,
// with real HTTP downloads and real child processes (shell scripts named *.exe).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/registry_functions.h"
#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"
#include "platform/window/window.h"
#include "tests/control/control_fixture.h"
#include "tests/support/fake_env.h"

namespace tgm::test {
namespace {

// The sink's events with each run of OnDownloadUpdate written once.
std::vector<std::string> Collapsed(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const std::string& e : events) {
        const bool update = e.rfind("OnDownloadUpdate(", 0) == 0;
        if (update && !out.empty() && out.back() == "OnDownloadUpdate") continue;
        out.push_back(update ? "OnDownloadUpdate" : e);
    }
    return out;
}

// A script that waits (within a bound) until `release` exists.
std::string WaitingBody(const std::filesystem::path& release) {
    return "i=0\nwhile [ ! -e '" + release.string() +
           "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
}

class OperationsTest : public ::testing::Test {
  protected:
    OperationsTest() {
        installer =
            "#!/bin/sh\necho installed > '" + (world.work() / "installed.txt").string() + "'\n";
        installer += std::string(20000, '#') + "\n";  // long enough to arrive in several pieces
        world.server().Set("/setup.exe", HttpServer::Response::Text(installer));
        world.SetCatalog(
            {{"plain", world.server().Url("/setup.exe"), std::to_string(installer.size())},
             {"launcher", "http://x/l.exe"},
             {"other", "http://x/o.exe"},
             {"streamed", world.server().Url("/files/streamed.exe"), "", "", true},
             {"flagged", world.server().Url("/files/flagged.exe"), "", "", true},
             // The component refuses a URL without a file name.
             {"nameless", world.server().Url("/files/"), "", "", true}});
    }

    ControlWorld world;
    std::string installer;
};

TEST_F(OperationsTest, AsynchronousInstallReportsDownloadThenInstaller) {
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok, v;
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("plain"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_TRUE(control.WaitForEvents("OnInstallEnd"));
    EXPECT_EQ(Collapsed(control.sink().events()),
              (std::vector<std::string>{"OnDownloadUpdate", "OnDownloadComplete(plain)",
                                        "OnInstallStart(plain)", "OnInstallEnd(plain)"}));
    const std::string total = std::to_string(installer.size());
    const std::vector<std::string>& events = control.sink().events();
    const auto complete = std::find(events.begin(), events.end(), "OnDownloadComplete(plain)");
    ASSERT_NE(complete, events.begin());
    EXPECT_EQ(*(complete - 1), "OnDownloadUpdate(plain," + total + "," + total + ")");
    EXPECT_EQ(ReadFile(world.work() / "installed.txt"), "installed\n");
    ASSERT_EQ(control.Call(DISPID_GetDownloadProgress, {Str("plain")}, &v), S_OK);
    EXPECT_EQ(v.lVal, 100);
    ASSERT_EQ(control.Call(DISPID_GetDownloadProgress, {Str("other")}, &v), S_FALSE);
    EXPECT_EQ(v.lVal, -1);
}

TEST_F(OperationsTest, SynchronousInstallAnswersItsOutcomeAndEventsFollowTheCall) {
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    // bAsync 1 is not VARIANT_TRUE: the whole install runs inside the call.
    com::Bstr plain = com::Bstr::FromUtf8("plain");
    VARIANT_BOOL success = VARIANT_FALSE;
    ASSERT_EQ(control.get()->InstallGame(plain.get(), 1, &success), S_OK);
    EXPECT_EQ(success, VARIANT_TRUE);
    EXPECT_EQ(ReadFile(world.work() / "installed.txt"), "installed\n");
    EXPECT_TRUE(control.sink().events().empty());  // queued until the page's thread pumps
    control.Pump();
    EXPECT_EQ(Collapsed(control.sink().events()),
              (std::vector<std::string>{"OnDownloadUpdate", "OnDownloadComplete(plain)",
                                        "OnInstallStart(plain)", "OnInstallEnd(plain)"}));

    // The same through Invoke: a VT_BOOL holding 1 reaches the control unchanged, so synchronous.
    std::filesystem::remove(world.work() / "installed.txt");
    control.sink().Clear();
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("plain"), Bool(1)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    EXPECT_EQ(ReadFile(world.work() / "installed.txt"), "installed\n");
    EXPECT_TRUE(control.sink().events().empty());
    control.Pump();
    EXPECT_EQ(control.sink().Count("OnInstallEnd(plain)"), 1u);

    // A download cut short: false, and the error follows as an event.
    HttpServer::Response cut = HttpServer::Response::Text(installer);
    cut.cutAfterBytes = 100;
    world.server().Set("/setup.exe", cut);
    control.sink().Clear();
    {
        ScopedFakeEnv noPauses;  // between the five retries
        ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("plain"), Bool(VARIANT_FALSE)}, &ok), S_OK);
    }
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
    control.Pump();
    EXPECT_EQ(control.sink().Count("OnError(1)"), 1u);
    EXPECT_EQ(control.sink().Count("OnInstallStart"), 0u);
}

TEST_F(OperationsTest, StreamedInstallUsesTheComponentsFile) {
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok, v;
    // No file yet: nothing starts, no event.
    ASSERT_EQ(control.Call(DISPID_GetGameStatus, {Str("streamed")}, &v), S_OK);
    EXPECT_EQ(v.lVal, 0);
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("streamed"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);

    const std::filesystem::path file = world.streamDir() / "site" / "streamed.exe";
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file,
              "#!/bin/sh\necho streamed > '" + (world.work() / "streamed.txt").string() + "'\n");
    ASSERT_EQ(control.Call(DISPID_GetGameStatus, {Str("streamed")}, &v), S_OK);
    EXPECT_EQ(v.lVal, 1);
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("streamed"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_TRUE(control.WaitForEvents("OnInstallEnd"));
    EXPECT_EQ(control.sink().events(),
              (std::vector<std::string>{"OnInstallStart(streamed)", "OnInstallEnd(streamed)"}));
    EXPECT_EQ(ReadFile(world.work() / "streamed.txt"), "streamed\n");

    // The component's site list marks a file the component knows of but has not fetched.
    registry::UniqueKey key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\TambleStream\\Sites", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    const DWORD one = 1;
    RegSetValueExA(key.get(), "flagged.exe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    ASSERT_EQ(control.Call(DISPID_GetGameStatus, {Str("flagged")}, &v), S_OK);
    EXPECT_EQ(v.lVal, 3);

    // A failing component call ends the entry normally: status 0, nothing started.
    control.sink().Clear();
    ASSERT_EQ(control.Call(DISPID_GetGameStatus, {Str("nameless")}, &v), S_OK);
    EXPECT_EQ(v.lVal, 0);
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("nameless"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
    control.Pump();
    EXPECT_TRUE(control.sink().events().empty());
}

TEST_F(OperationsTest, PageReleasesTheControlInsideADownloadEvent) {
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("plain"), Bool(VARIANT_FALSE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    // The page lets go of the control while the first progress event is being delivered: the
    // rest of the queued notifications are dropped with the control's window.
    control.sink().OnEvent([&](const std::string&) { control.Release(); });
    control.Pump();
    ASSERT_EQ(control.sink().events().size(), 1u);
    EXPECT_EQ(control.sink().events()[0].rfind("OnDownloadUpdate(plain,", 0), 0u);
}

TEST_F(OperationsTest, TeardownWhileAGameRunsLeavesTheGameAndDeliversNothing) {
    const std::filesystem::path release = world.work() / "release";
    const std::filesystem::path done = world.work() / "done";
    world.InstallGameRecord("launcher",
                            WaitingBody(release) + "echo done > '" + done.string() + "'\n");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("launcher"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    ASSERT_TRUE(control.WaitForEvents("OnGameStart"));
    control.Release();  // does not wait for the game

    WriteFile(release, "");
    for (int round = 0; round < 600 && !std::filesystem::exists(done); ++round)
        window::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(done), "done\n");  // the game ran to its end on its own
    window::PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(control.sink().events(), (std::vector<std::string>{"OnGameStart(launcher)"}));
}

TEST_F(OperationsTest, LaunchEventsAndTheBusyRule) {
    const std::filesystem::path release = world.work() / "release";
    world.InstallGameRecord("launcher", WaitingBody(release));
    world.InstallGameRecord("other");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok, v;
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("launcher"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_TRUE(control.WaitForEvents("OnGameStart"));

    // While the game runs, every asynchronous request is refused with error 5.
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("other"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("plain"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
    ASSERT_TRUE(control.WaitForEvents("OnError(5)", 2));
    // The refusals leave the current game alone.
    EXPECT_EQ(control.Call(DISPID_GetDownloadProgress, {Str("launcher")}, &v), S_OK);

    WriteFile(release, "");
    ASSERT_TRUE(control.WaitForEvents("OnGameEnd"));
    EXPECT_EQ(control.sink().events(),
              (std::vector<std::string>{"OnGameStart(launcher)", "OnError(5)", "OnError(5)",
                                        "OnGameEnd(launcher)"}));

    // Free again: the next asynchronous launch is accepted.
    control.sink().Clear();
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("other"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_TRUE(control.WaitForEvents("OnGameEnd"));
    EXPECT_EQ(control.sink().events(),
              (std::vector<std::string>{"OnGameStart(other)", "OnGameEnd(other)"}));
}

TEST_F(OperationsTest, UninstallRunsTheRecordedCommand) {
    world.InstallGameRecord("other");
    const std::filesystem::path uninstaller = world.work() / "games" / "other" / "uninstall.exe";
    WriteFile(uninstaller,
              "#!/bin/sh\necho removed > '" + (world.work() / "removed.txt").string() + "'\n");
    std::filesystem::permissions(uninstaller, std::filesystem::perms::owner_all);
    WriteRegistryString("Software\\Quorvane\\Quorvane Online\\other", "UninstallPath",
                        uninstaller.string(), HKEY_LOCAL_MACHINE);
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    ASSERT_EQ(control.Call(DISPID_UninstallGame, {Str("other"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_TRUE(control.WaitForEvents("OnUninstallEnd"));
    EXPECT_EQ(control.sink().events(),
              (std::vector<std::string>{"OnUninstallStart(other)", "OnUninstallEnd(other)"}));
    EXPECT_EQ(ReadFile(world.work() / "removed.txt"), "removed\n");

    // A game with no recorded command: refused, nothing runs.
    control.sink().Clear();
    ASSERT_EQ(control.Call(DISPID_UninstallGame, {Str("launcher"), Bool(VARIANT_FALSE)}, &ok),
              S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
    control.Pump();
    EXPECT_EQ(control.sink().Count("OnUninstallStart"), 0u);
}

TEST_F(OperationsTest, LaunchParametersUpTo1023Bytes) {
    const std::filesystem::path report = world.work() / "args.txt";
    world.InstallGameRecord("launcher", "printf '[%s]\\n' \"$@\" > '" + report.string() + "'\n");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    ok.vt = VT_BOOL;
    ok.boolVal = 7;

    // 1022 ASCII bytes and a two-byte character: 1024 bytes are refused at once.
    const std::string tooLong = std::string(1022, 'a') + "é";
    ASSERT_EQ(control.Call(DISPID_LaunchGameParams,
                           {Str("launcher"), Str(tooLong), Bool(VARIANT_FALSE)}, &ok),
              S_FALSE);
    EXPECT_EQ(control.sink().events(), (std::vector<std::string>{"OnError(7)"}));
    EXPECT_FALSE(std::filesystem::exists(report));

    // 1021 and the same character: 1023 bytes launch, synchronously, with the text as given.
    control.sink().Clear();
    const std::string longest = std::string(1021, 'a') + "é";
    ASSERT_EQ(control.Call(DISPID_LaunchGameParams,
                           {Str("launcher"), Str(longest), Bool(VARIANT_FALSE)}, &ok),
              S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    EXPECT_EQ(ReadFile(report), "[" + longest + "]\n");
    control.Pump();
    EXPECT_EQ(control.sink().events(),
              (std::vector<std::string>{"OnGameStart(launcher)", "OnGameEnd(launcher)"}));

    // A null text launches with no parameters.
    ASSERT_EQ(control.Call(DISPID_LaunchGameParams,
                           {Str("launcher"), NullBstr(), Bool(VARIANT_FALSE)}, &ok),
              S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    EXPECT_EQ(ReadFile(report), "[]\n");

    // A game that is not installed does not start.
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("other"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
}

TEST_F(OperationsTest, EachOperationsEventsCarryItsOwnGame) {
    world.InstallGameRecord("launcher");
    world.InstallGameRecord("other");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    // Two synchronous launches before the page's thread pumps: the first launch's messages
    // still wait in the queue when the second is accepted.
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("launcher"), Bool(VARIANT_FALSE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("other"), Bool(VARIANT_FALSE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    control.Pump();
    EXPECT_EQ(control.sink().events(),
              (std::vector<std::string>{"OnGameStart(launcher)", "OnGameEnd(launcher)",
                                        "OnGameStart(other)", "OnGameEnd(other)"}));
}

TEST_F(OperationsTest, ProgressStaysWithinAHundredWhenTheCatalogLengthIsShort) {
    // The catalog says 1 byte; the installer is longer: the download fails as a download error
    // past that length, and a share asked for on the way never passes 100.
    world.SetCatalog({{"plain", world.server().Url("/setup.exe"), "1"}});
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    LONG seen = -1;
    control.sink().OnEvent([&](const std::string& e) {
        if (e.rfind("OnDownloadUpdate(", 0) != 0) return;
        com::Variant v;
        ASSERT_EQ(control.Call(DISPID_GetDownloadProgress, {Str("plain")}, &v), S_OK);
        seen = std::max(seen, v.lVal);
        EXPECT_GE(v.lVal, 0);
        EXPECT_LE(v.lVal, 100);
    });
    com::Variant ok;
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("plain"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    ASSERT_TRUE(control.WaitForEvents("OnError(1"));
    EXPECT_LE(seen, 100);  // the bounds themselves are NotifyWindowTest's
}

// A synchronous request made while an asynchronous install runs keeps to its own game: the
// install's later events and its progress still name the install's game.
TEST_F(OperationsTest, ASynchronousCallBesideARunningInstallLeavesItsGameAlone) {
    const std::filesystem::path release = world.work() / "release";
    const std::string body = "#!/bin/sh\n" + WaitingBody(release);
    world.server().Set("/setup.exe", HttpServer::Response::Text(body));
    world.SetCatalog({{"plain", world.server().Url("/setup.exe"), std::to_string(body.size())},
                      {"launcher", "http://x/l.exe"}});
    world.InstallGameRecord("launcher");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok, v;
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("plain"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    ASSERT_TRUE(control.WaitForEvents("OnInstallStart"));
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("launcher"), Bool(VARIANT_FALSE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    control.Pump();
    ASSERT_EQ(control.Call(DISPID_GetDownloadProgress, {Str("plain")}, &v), S_OK);
    EXPECT_EQ(v.lVal, 100);
    WriteFile(release, "");
    ASSERT_TRUE(control.WaitForEvents("OnInstallEnd"));
    std::vector<std::string> events = Collapsed(control.sink().events());
    EXPECT_EQ(events, (std::vector<std::string>{"OnDownloadUpdate", "OnDownloadComplete(plain)",
                                                "OnInstallStart(plain)", "OnGameStart(launcher)",
                                                "OnGameEnd(launcher)", "OnInstallEnd(plain)"}));
}

// CancelOperation answers true only when it stops the page's running download: also after a
// synchronous call and while the control is not ready; never for a streamed install whose
// installer already runs.
TEST_F(OperationsTest, CancelStopsThePagesOwnDownloadAndNothingElse) {
    HttpServer::Response slow = HttpServer::Response::Text(installer);
    slow.chunkSize = 1024;
    slow.chunkDelay = std::chrono::milliseconds(50);
    world.server().Set("/setup.exe", slow);
    world.InstallGameRecord("launcher");
    struct Case {
        const char* name;
        std::function<void(Control&)> between;
    };
    const Case cases[] = {
        {"after a synchronous launch",
         [](Control& c) {
             com::Variant ok;
             ASSERT_EQ(c.Call(DISPID_LaunchGame, {Str("launcher"), Bool(VARIANT_FALSE)}, &ok),
                       S_OK);
             EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
         }},
        {"while the control is not ready",
         [](Control& c) {
             ASSERT_EQ(c.PutProductId("nosuchproduct"), S_OK);
             com::Variant v;
             EXPECT_EQ(c.Call(DISPID_GetGameStatus, {Str("plain")}, &v), S_FALSE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control control;
        ASSERT_EQ(control.Load("testprod"), S_OK);
        com::Variant ok;
        ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("plain"), Bool(VARIANT_TRUE)}, &ok), S_OK);
        ASSERT_TRUE(control.WaitForEvents("OnDownloadUpdate"));
        c.between(control);
        ASSERT_EQ(control.Call(DISPID_CancelOperation, {}, &ok), S_OK);
        EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
        ASSERT_TRUE(control.WaitForEvents("OnError(1)"));
        EXPECT_EQ(control.sink().Count("OnInstallStart"), 0u);
    }

    const std::filesystem::path release = world.work() / "release";
    const std::filesystem::path file = world.streamDir() / "site" / "streamed.exe";
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file, "#!/bin/sh\n" + WaitingBody(release));
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("streamed"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    ASSERT_TRUE(control.WaitForEvents("OnInstallStart"));
    ASSERT_EQ(control.Call(DISPID_CancelOperation, {}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
    WriteFile(release, "");
    ASSERT_TRUE(control.WaitForEvents("OnInstallEnd"));
    EXPECT_EQ(control.sink().Count("OnError"), 0u);
}

// The streaming component's file is run by the rule of every catalog command: one whose name
// holds no ".exe" is not run, and it is deleted.
TEST_F(OperationsTest, AStreamedFileWithoutExeIsRefusedAndDeleted) {
    world.SetCatalog({{"odd", world.server().Url("/files/odd.bin"), "", "", true}});
    const std::filesystem::path ran = world.work() / "ran";
    const std::filesystem::path file = world.streamDir() / "site" / "odd.bin";
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file, "#!/bin/sh\ntouch '" + ran.string() + "'\n");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    ASSERT_EQ(control.Call(DISPID_InstallGame, {Str("odd"), Bool(VARIANT_FALSE)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
    control.Pump();
    EXPECT_TRUE(control.sink().events().empty());
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(world.LogText().find("Could not find file: " + file.string() + "."),
              std::string::npos);
}

}  // namespace
}  // namespace tgm::test
