// Two pages of one process, each with its control on a thread of its own: each loads its own
// product, installs and launches at the same time as the other, and sees only its own games and
// events.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread_checker.h"
#include "tests/control/control_fixture.h"
#include "tests/support/fake_env.h"

namespace tgm::test {
namespace {

struct Page {
    std::string product;
    std::string game;       // installed by its own installer, then launched
    std::string otherGame;  // in the catalog, never installed
};

std::string Joined(const std::vector<std::string>& events) {
    std::string text = "events:";
    for (const std::string& e : events) text += " " + e;
    return text;
}

class ThreadsTest : public ::testing::Test {
  protected:
    ThreadsTest() {
        std::string products = "<Response><Products>";
        for (const Page& page : pages) {
            const std::string setup = "/" + page.product + "/setup.exe";
            const std::string installer = InstallerBody(page);
            world.server().Set(setup, HttpServer::Response::Text(installer));
            world.server().Set(
                "/" + page.product + "/catalog.xml",
                HttpServer::Response::Text(
                    "<Response><Settings><ProductName>" + page.product +
                    "</ProductName><TambleStreamSite>s</TambleStreamSite></Settings><Games>"
                    "<Game><ID>" +
                    page.game + "</ID><URL>" + world.server().Url(setup) + "</URL><Length>" +
                    std::to_string(installer.size()) +
                    "</Length></Game>"
                    "<Game><ID>" +
                    page.otherGame +
                    "</ID><URL>http://x/o.exe</URL></Game>"
                    "</Games></Response>"));
            products += "<Product><ProductName>" + page.product + "</ProductName><URL>" +
                        world.server().Url("/" + page.product + "/catalog.xml") +
                        "</URL></Product>";
        }
        world.server().Set("/products.xml",
                           HttpServer::Response::Text(products + "</Products></Response>"));
    }

    // An installer that records its game as installed: a game script and its InstallPath,
    // written through the registry tool so that the child touches the test's registry folder.
    std::string InstallerBody(const Page& page) const {
        const std::filesystem::path game = world.work() / page.game / "game.exe";
        return "#!/bin/sh\nmkdir -p '" + game.parent_path().string() + "'\n" +
               "printf '#!/bin/sh\\necho ran > \"" + (world.work() / page.game).string() +
               "/ran.txt\"\\n' > '" + game.string() + "'\nchmod 700 '" + game.string() + "'\n" +
               "echo installed > '" + (world.work() / page.game / "installed.txt").string() +
               "'\n" + std::string(20000, '#') + "\n";
    }

    // One page's whole life on its own thread: load, a few product switches back to its own,
    // an install and a launch.
    void RunPage(const Page& page, std::vector<std::string>& events) {
        Control control;
        ASSERT_EQ(control.Load(page.product.c_str()), S_OK);
        com::Variant list, ok;
        for (int round = 0; round < 5; ++round) {
            ASSERT_EQ(control.PutProductId(page.product.c_str()), S_OK);
            ASSERT_EQ(control.Call(DISPID_GetAvailableGames, {}, &list), S_OK);
            EXPECT_EQ(Text(list), page.game + ";" + page.otherGame);
        }
        ASSERT_EQ(control.Call(DISPID_InstallGame, {Str(page.game), Bool(VARIANT_TRUE)}, &ok),
                  S_OK);
        EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
        ASSERT_TRUE(control.WaitForEvents("OnInstallEnd")) << Joined(control.sink().events());
        ASSERT_EQ(ReadFile(world.work() / page.game / "installed.txt"), "installed\n");
        // The installer's own record stands in for what a real one writes to the registry.
        world.RecordInstalledGame(page.game, world.work() / page.game / "game.exe");
        ASSERT_EQ(control.Call(DISPID_GetInstalledGames, {}, &list), S_OK);
        EXPECT_EQ(Text(list), page.game);
        ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str(page.game), Bool(VARIANT_TRUE)}, &ok), S_OK);
        EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
        ASSERT_TRUE(control.WaitForEvents("OnGameEnd")) << Joined(control.sink().events());
        EXPECT_EQ(ReadFile(world.work() / page.game / "ran.txt"), "ran\n");
        events = control.sink().events();
    }

    ControlWorld world;
    const std::vector<Page> pages = {{"north", "alpha", "axe"}, {"south", "beta", "bonus"}};
};

TEST_F(ThreadsTest, TwoControlsOnTwoThreadsLoadInstallAndLaunchTheirOwnGames) {
    std::vector<std::vector<std::string>> events(pages.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pages.size(); ++i)
        threads.emplace_back([&, i] { RunPage(pages[i], events[i]); });
    for (std::thread& t : threads) t.join();

    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].product);
        const std::string& id = pages[i].game;
        std::vector<std::string> named;  // every event but the progress counts
        for (const std::string& e : events[i])
            if (e.rfind("OnDownloadUpdate(", 0) != 0)
                named.push_back(e);
            else
                EXPECT_EQ(e.rfind("OnDownloadUpdate(" + id + ",", 0), 0u) << e;
        EXPECT_EQ(named, (std::vector<std::string>{
                             "OnDownloadComplete(" + id + ")", "OnInstallStart(" + id + ")",
                             "OnInstallEnd(" + id + ")", "OnGameStart(" + id + ")",
                             "OnGameEnd(" + id + ")"}));
    }
}

// A page whose product's server never answers holds up no other page: the other page's control
// loads and is ready while the first still waits for its catalog.
TEST(ThreadsStallTest, APageWhoseProductServerIsSilentDelaysNoOtherPage) {
    // The silent page's load gives up after this; the other page must not wait for that.
    ScopedFakeEnv env(std::chrono::milliseconds(1000));
    {
        ControlWorld world;
        HttpServer& server = world.server();
        server.Set("/silent.xml", HttpServer::Response::StallBeforeHeaders());
        server.Set("/healthy.xml",
                   HttpServer::Response::Text(
                       "<Response><Settings><ProductName>H</ProductName><TambleStreamSite>s"
                       "</TambleStreamSite></Settings><Games><Game><ID>gamma</ID></Game></Games>"
                       "</Response>"));
        server.Set("/products.xml",
                   HttpServer::Response::Text(
                       "<Response><Products><Product><ProductName>silent</ProductName><URL>" +
                       server.Url("/silent.xml") +
                       "</URL></Product><Product><ProductName>healthy"
                       "</ProductName><URL>" +
                       server.Url("/healthy.xml") + "</URL></Product></Products></Response>"));
        auto silentRequested = [&server] {
            for (const HttpServer::Request& r : server.Requests())
                if (r.path == "/silent.xml") return true;
            return false;
        };

        std::vector<std::string> silentEvents;
        std::thread silentPage([&] {
            Control control;
            ASSERT_EQ(control.Load("silent"), S_OK);
            silentEvents = control.sink().events();
        });
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!silentRequested() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(silentRequested());

        Control healthy;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(healthy.Load("healthy"), S_OK);
        com::Variant list;
        ASSERT_EQ(healthy.Call(DISPID_GetAvailableGames, {}, &list), S_OK);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(Text(list), "gamma");
        EXPECT_TRUE(healthy.sink().events().empty()) << Joined(healthy.sink().events());
        EXPECT_LT(waited, std::chrono::seconds(1));

        silentPage.join();
        EXPECT_EQ(silentEvents, (std::vector<std::string>{"OnError(3)"}));
    }
}

// The control lives in its creator's apartment: a call from another thread is caught where
// checks are on, before it can touch what the control's own thread is using.
TEST(ThreadsDeathTest, ACallOnAControlFromAnotherThreadIsCaught) {
    if (!TGM_DCHECK_IS_ON) GTEST_SKIP() << "thread checks are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ControlWorld world;
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant list;
    ASSERT_EQ(control.Call(DISPID_GetAvailableGames, {}, &list), S_OK);  // its own thread
    EXPECT_DEATH(std::thread([&] {
                     com::Variant v;
                     control.Call(DISPID_GetAvailableGames, {}, &v);
                 }).join(),
                 "called on a thread the object is not bound to");
}

}  // namespace
}  // namespace tgm::test
