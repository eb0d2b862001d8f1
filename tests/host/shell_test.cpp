// `tgm shell` and the commands for people, end to end: a real control module, the demo site on
// 127.0.0.1, real installers, games and uninstallers, a registry folder of the test's own.

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/demo_world.h"

namespace tgm::test {
namespace {

using Json = nlohmann::json;

constexpr int kNotImpl = -2147467263;  // E_NOTIMPL

// One conversation with a running `tgm shell`: every line it writes must be JSON.
class Conversation {
  public:
    explicit Conversation(std::unique_ptr<Child> child) : child_(std::move(child)) {}

    // Sends a request and reads up to its answer (response or error); events seen on the way
    // are kept.
    Json Ask(const Json& request) { return AskRaw(request.dump(), request.value("id", Json())); }
    Json AskRaw(const std::string& line, const Json& id) {
        EXPECT_TRUE(child_->WriteLine(line));
        while (auto j = Next()) {
            if (j->contains("event")) {
                events_.push_back(*j);
                continue;
            }
            if ((*j)["id"] == id) return *j;
            ADD_FAILURE() << "answer to another request: " << j->dump();
        }
        ADD_FAILURE() << "no answer to " << line;
        return Json();
    }
    Json Call(int id, const std::string& method, Json params = Json::array()) {
        return Ask({{"id", id}, {"method", method}, {"params", std::move(params)}});
    }

    // Reads events until one named name has arrived; gives every event since the last call.
    std::vector<Json> EventsThrough(const std::string& name) {
        for (std::size_t i = 0; i < events_.size(); ++i)
            if (events_[i]["event"] == name) return Take(i + 1);
        while (auto j = Next()) {
            if (!j->contains("event")) {
                ADD_FAILURE() << "unexpected line while waiting for " << name << ": " << j->dump();
                continue;
            }
            events_.push_back(*j);
            if ((*j)["event"] == name) return Take(events_.size());
        }
        ADD_FAILURE() << "no " << name << " event";
        return Take(events_.size());
    }
    std::vector<Json> Take() { return Take(events_.size()); }

    void CloseInput() { child_->CloseInput(); }
    // Closes the input and reads everything to the end of output.
    std::vector<Json> Finish() {
        child_->CloseInput();
        std::vector<Json> rest;
        while (auto j = Next()) rest.push_back(*j);
        return rest;
    }
    int Wait() { return child_->Wait(); }

  private:
    std::optional<Json> Next() {
        auto line = child_->ReadLine();
        if (!line) return std::nullopt;
        Json j = Json::parse(*line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not a protocol line: " << *line;
        if (j.is_discarded()) return Json::object();
        return j;
    }
    std::vector<Json> Take(std::size_t n) {
        std::vector<Json> taken(events_.begin(), events_.begin() + static_cast<long>(n));
        events_.erase(events_.begin(), events_.begin() + static_cast<long>(n));
        return taken;
    }

    std::unique_ptr<Child> child_;
    std::vector<Json> events_;
};

std::vector<std::string> Names(const std::vector<Json>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) {
        std::string n = e["event"];
        if (n == "OnDownloadUpdate" && !names.empty() && names.back() == n) continue;
        names.push_back(n);
    }
    return names;
}

using V = std::vector<std::string>;

class ShellTest : public ::testing::Test {
  protected:
    Conversation Shell(std::vector<std::string> args = {"--productid", "demo"}) {
        return Conversation(world_.StartShell(args));
    }
    DemoWorld world_;
};

TEST_F(ShellTest, WholeCycleInstallLaunchBusyTokensDataUninstall) {
    const auto installer =
        std::filesystem::path(world_.path("site")) / "games" / "sample-setup.exe";
    const long length = static_cast<long>(std::filesystem::file_size(installer));

    // Input ends right after the request: the shell still shows the whole install.
    {
        auto shell = Shell();
        EXPECT_EQ(shell.Call(1, "InstallGame", {"sample", true}),
                  (Json{{"id", 1}, {"hr", 0}, {"out", true}}));
        auto rest = shell.Finish();
        EXPECT_EQ(Names(rest),
                  (V{"OnDownloadUpdate", "OnDownloadComplete", "OnInstallStart", "OnInstallEnd"}));
        long sum = 0;
        for (const auto& e : rest) {
            if (e["event"] != "OnDownloadUpdate") continue;
            {
                EXPECT_EQ(e["args"][0], "sample");
                EXPECT_EQ(e["args"][2], length);
                EXPECT_GT(e["args"][1].get<long>(), sum) << "a running total";
                sum = e["args"][1];
            }
        }
        EXPECT_EQ(sum, length);
        for (const auto& e : rest) {
            if (e["event"] != "OnDownloadUpdate") {
                EXPECT_EQ(e["args"], Json::array({"sample"}));
            }
        }
        EXPECT_EQ(shell.Wait(), 0) << world_.ShellErrors();
    }

    auto shell = Shell();
    EXPECT_EQ(shell.Call(2, "GetGameStatus", {"sample"})["out"], 2);
    EXPECT_EQ(shell.Call(3, "GetInstalledGames")["out"], "sample");

    // The game runs until told to stop; meanwhile another operation is refused as busy.
    const std::string stop = world_.path("stop-playing");
    EXPECT_EQ(shell.Call(4, "LaunchGameParams",
                         {"sample", "--score 4200 --tokens 7 --wait-for " + stop, true})["out"],
              true);
    EXPECT_EQ(Names(shell.EventsThrough("OnGameStart")), V{"OnGameStart"});
    EXPECT_EQ(shell.Call(5, "InstallGame", {"puzzle", true}),
              (Json{{"id", 5}, {"hr", 0}, {"out", false}}));
    auto busy = shell.EventsThrough("OnError");
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0]["args"], Json::array({5}));
    ASSERT_TRUE(WriteFile(stop, ""));
    EXPECT_EQ(Names(shell.EventsThrough("OnGameEnd")), V{"OnGameEnd"});

    // What the game recorded, then the token switch and the reset.
    struct Step {
        const char* method;
        Json params;
        Json out;
    } steps[] = {
        {"GetTokenValue", {"sample"}, "7"},
        {"GetTokenScoreValue", {"sample"}, "4200"},
        {"IsTokenEnabled", {"sample"}, false},
        {"SetTokenEnabled", {"sample", true}, nullptr},
        {"IsTokenEnabled", {"sample"}, true},
        {"ResetTokenValues", {"sample"}, nullptr},
        {"GetTokenValue", {"sample"}, "0"},
        {"GetTokenScoreValue", {"sample"}, "0"},
        {"SetData", {"greeting", "h\xc3\xa9llo"}, true},
        {"GetData", {"greeting"}, "h\xc3\xa9llo"},
        {"SetUserData", {"greeting", "user's"}, true},
        {"GetUserData", {"greeting"}, "user's"},
        {"GetControlVersion", Json::array(), "1.2.0.0013"},
    };
    int id = 10;
    for (const auto& s : steps) {
        Json answer = shell.Call(id++, s.method, s.params);
        EXPECT_EQ(answer["hr"], 0) << s.method << " " << answer.dump();
        EXPECT_EQ(answer["out"], s.out) << s.method << " " << answer.dump();
    }
    EXPECT_TRUE(shell.Take().empty());

    EXPECT_EQ(shell.Call(30, "UninstallGame", {"sample", true})["out"], true);
    EXPECT_EQ(Names(shell.EventsThrough("OnUninstallEnd")),
              (V{"OnUninstallStart", "OnUninstallEnd"}));
    EXPECT_EQ(shell.Call(31, "GetGameStatus", {"sample"})["out"], 0);
    EXPECT_EQ(shell.Call(32, "GetInstalledGames")["out"], "");
    EXPECT_FALSE(std::filesystem::exists(world_.path("games/sample")));
    // A token method on a game that is gone: OnError 6 inside the call, and E_FAIL.
    EXPECT_EQ(shell.Call(33, "GetTokenValue", {"sample"})["hr"], -2147467259);
    auto notInstalled = shell.Take();
    ASSERT_EQ(notInstalled.size(), 1u);
    EXPECT_EQ(notInstalled[0],
              (Json{{"event", "OnError"},
                    {"args", {6}},
                    {"detail", "The game must be installed to perform this operation."}}));
    EXPECT_TRUE(shell.Finish().empty());
    EXPECT_EQ(shell.Wait(), 0);
}

TEST_F(ShellTest, StreamedInstallAndDigestMismatch) {
    auto shell = Shell();
    // The streaming component's folder holds the installer already: downloaded.
    EXPECT_EQ(shell.Call(1, "GetGameStatus", {"arcade"})["out"], 1);
    EXPECT_EQ(shell.Call(2, "InstallGame", {"arcade", true})["out"], true);
    EXPECT_EQ(Names(shell.EventsThrough("OnInstallEnd")), (V{"OnInstallStart", "OnInstallEnd"}));
    EXPECT_EQ(shell.Call(3, "GetGameStatus", {"arcade"})["out"], 2);

    // The catalog's digest of puzzle does not match its installer: downloaded, never run.
    EXPECT_EQ(shell.Call(4, "InstallGame", {"puzzle", true})["out"], true);
    auto events = shell.EventsThrough("OnError");
    EXPECT_EQ(Names(events), (V{"OnDownloadUpdate", "OnDownloadComplete", "OnError"}));
    EXPECT_EQ(events.back()["args"], Json::array({4}));
    EXPECT_EQ(shell.Call(5, "GetGameStatus", {"puzzle"})["out"], 0);
    EXPECT_FALSE(std::filesystem::exists(world_.path("games/puzzle")));
    // The failed install has ended: the shell stops at the end of input.
    EXPECT_TRUE(shell.Finish().empty());
    EXPECT_EQ(shell.Wait(), 0);
}

TEST_F(ShellTest, InstallWhoseAddressCannotBeReachedEndsWithADownloadError) {
    auto shell = Shell({"--productid", "demo", "--quiet-limit", "1"});
    EXPECT_EQ(shell.Call(1, "GetGameStatus", {"sample"})["out"], 0);  // the catalog is loaded
    world_.StopServer();
    EXPECT_EQ(shell.Call(2, "InstallGame", {"sample", true})["out"], true);
    // The installer's address can't be reached: the page still hears that the download failed.
    auto events = shell.EventsThrough("OnError");
    EXPECT_EQ(Names(events), (V{"OnError"}));
    EXPECT_EQ(events.back()["args"], Json::array({1}));
    EXPECT_TRUE(shell.Finish().empty());
    EXPECT_EQ(shell.Wait(), 0);
    EXPECT_EQ(world_.ShellErrors().find("ended without an event"), std::string::npos)
        << world_.ShellErrors();
}

TEST_F(ShellTest, QuietGameKeepsTheShellWaitingWhileItRuns) {
    auto shell = Shell({"--productid", "demo", "--quiet-limit", "1"});
    EXPECT_EQ(shell.Call(1, "InstallGame", {"sample", true})["out"], true);
    shell.EventsThrough("OnInstallEnd");
    const std::string stop = world_.path("stop-playing");
    EXPECT_EQ(shell.Call(2, "LaunchGameParams", {"sample", "--wait-for " + stop, true})["out"],
              true);
    EXPECT_EQ(Names(shell.EventsThrough("OnGameStart")), V{"OnGameStart"});
    // Input ends; the game plays on silently for longer than the quiet limit, and the shell
    // must not take that as the end of the launch.
    shell.CloseInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    ASSERT_TRUE(WriteFile(stop, ""));
    EXPECT_EQ(Names(shell.Finish()), V{"OnGameEnd"});
    EXPECT_EQ(shell.Wait(), 0);
}

TEST_F(ShellTest, FlagGivenAsANumberStartsAnOperationTheShellWaitsFor) {
    auto shell = Shell();
    EXPECT_EQ(shell.Call(1, "InstallGame", {"sample", 1})["out"], true);
    shell.EventsThrough("OnInstallEnd");
    // The launch runs asynchronously as the control reads 1: at the end of input the shell
    // waits for the game instead of tearing the control down under it.
    EXPECT_EQ(shell.Call(2, "LaunchGameParams", {"sample", "--score 31", 1})["out"], true);
    EXPECT_EQ(Names(shell.Finish()), (V{"OnGameStart", "OnGameEnd"}));
    EXPECT_EQ(shell.Wait(), 0);
    auto after = Shell();
    EXPECT_EQ(after.Call(3, "GetTokenScoreValue", {"sample"})["out"], "31");
    EXPECT_TRUE(after.Finish().empty());
}

TEST_F(ShellTest, RefusedPageAndControlNotReady) {
    // Pages off the site: gated members (the data store's among them) answer E_NOTIMPL with no
    // event; the ungated still work.
    for (const char* page :
         {"http://evil.example/", "http://localhost/", "ftp://play.localhost/"}) {
        auto shell = Shell({"--page", page, "--productid", "demo"});
        EXPECT_EQ(shell.Call(1, "GetAvailableGames"),
                  (Json{{"id", 1}, {"hr", kNotImpl}, {"out", nullptr}}))
            << page;
        EXPECT_EQ(shell.Call(2, "GetErrorMessage", {5})["hr"], kNotImpl) << page;
        EXPECT_EQ(shell.Call(3, "InstallGame", {"sample", true})["hr"], kNotImpl) << page;
        EXPECT_EQ(shell.Call(4, "GetDownloadProgress", {"sample"}),
                  (Json{{"id", 4}, {"hr", 1}, {"out", -1}}));
        EXPECT_EQ(shell.Call(5, "SetData", {"k", "v"})["hr"], kNotImpl) << page;
        EXPECT_TRUE(shell.Finish().empty()) << page;
        EXPECT_EQ(shell.Wait(), 0);
    }

    // A product the list does not know: the failed load reports OnError 3 before any request,
    // and every gated member again, each with the load's cause.
    {
        auto shell = Shell({"--productid", "nosuch"});
        EXPECT_EQ(shell.Call(1, "GetGameStatus", {"sample"})["hr"], 1);
        const Json notReady{{"event", "OnError"},
                            {"args", {3}},
                            {"detail", "The product list " + world_.url() +
                                           "/productlist.xml names no product 'nosuch' (it has: "
                                           "demo)."}};
        EXPECT_EQ(shell.Take(), (std::vector<Json>{notReady, notReady}));
        EXPECT_TRUE(shell.Finish().empty());
    }

    // Initialised empty: not ready until the product is assigned.
    auto shell = Shell({"--init-new"});
    EXPECT_EQ(shell.Call(1, "GetGameStatus", {"sample"})["hr"], 1);
    EXPECT_EQ(Names(shell.Take()), V{"OnError"});
    EXPECT_EQ(shell.Call(2, "productid", {"demo"}), (Json{{"id", 2}, {"hr", 0}, {"out", nullptr}}));
    EXPECT_EQ(shell.Call(3, "productid")["out"], "demo");
    EXPECT_EQ(shell.Call(4, "GetAvailableGames")["out"], "arcade;puzzle;sample");
    EXPECT_TRUE(shell.Finish().empty());
    EXPECT_EQ(shell.Wait(), 0);
}

TEST_F(ShellTest, MalformedRequestsAreAnsweredAndTheShellGoesOn) {
    auto shell = Shell();
    struct Case {
        std::string line;
        Json id;
        const char* words;
    } cases[] = {
        {"this is not json", nullptr, "not valid JSON"},
        {R"({"id":2})", 2, "no \"method\""},
        {R"({"id":3,"method":"NoSuchMember"})", 3, "no member named \"NoSuchMember\""},
        {R"({"id":4,"method":"GetGameStatus","params":[]})", 4,
         "takes 1 parameter (gameID), not 0"},
        {R"({"id":5,"method":"InstallGame","params":["sample",true,1]})", 5, "takes 2 parameters"},
        {R"({"id":6,"method":"GetErrorMessage","params":["abc"]})", 6, "wrong type"},
        {R"({"id":7,"method":"productid","params":["a","b"]})", 7, "is a property"},
        {R"({"id":"eight","method":"GetGameStatus","params":[{"x":1}]})", "eight", "parameter 1"},
        {R"({"id":9,"method":"GetGameStatus","params":[1e3]})", 9, "parameter 1"},
    };
    for (const auto& c : cases) {
        Json answer = shell.AskRaw(c.line, c.id);
        EXPECT_EQ(answer.size(), 2u) << answer.dump();
        EXPECT_NE(answer.value("error", "").find(c.words), std::string::npos)
            << c.line << " -> " << answer.dump();
    }
    // Blank lines are skipped, and the shell still answers properly.
    EXPECT_EQ(shell.AskRaw("   \n" + Json{{"id", 10}, {"method", "GetControlVersion"}}.dump(), 10),
              (Json{{"id", 10}, {"hr", 0}, {"out", "1.2.0.0013"}}));
    EXPECT_TRUE(shell.Take().empty());
    EXPECT_TRUE(shell.Finish().empty());
}

// The commands for people: exit codes and what they say, success and failure.
TEST_F(ShellTest, CommandsForPeopleSayWhatHappened) {
    setenv("TGM_PRODUCTID", "demo", 1);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> said;  // each must appear in standard output or error
    } cases[] = {
        {{"games"}, 0, {"GAME    STATUS", "arcade  downloaded", "sample  not installed"}},
        {{"install", "sample"},
         0,
         {"sample: 100% (", "sample: downloaded ", "sample: verifying the digest",
          "sample: installer running", "Sample Quest: installed in", "sample: installed"}},
        {{"status", "sample"}, 0, {"sample: installed", "tokens:  disabled", "count:   (none)"}},
        {{"launch", "sample", "--", "--score", "12", "--tokens", "2"},
         0,
         {"sample: game started", "score 12, tokens 2", "sample: game ended"}},
        {{"tokens", "sample", "--enable"}, 0, {"tokens:  enabled", "count:   2", "score:   12"}},
        {{"tokens", "sample", "--reset"}, 0, {"count:   0", "score:   0"}},
        {{"data", "set", "motd", "have fun"}, 0, {"stored \"motd\" for the machine"}},
        {{"data", "get", "motd"}, 0, {"have fun"}},
        {{"data", "get", "motd", "--user"}, 1, {"no value stored under \"motd\" for this user"}},
        {{"log", "warn", "a line from the test"}, 0, {}},
        {{"uninstall", "sample"}, 0, {"sample: uninstaller running", "sample: uninstalled"}},
        {{"install", "puzzle"},
         1,
         {"tgm install: puzzle: The installer of puzzle does not match the catalog's digest "
          "sha256:" +
          std::string(64, '0') + "."}},
        {{"status", "nosuch"},
         1,
         {"no game \"nosuch\" in the catalog (available: arcade, puzzle, sample)"}},
        {{"tokens", "puzzle"},
         1,
         {"The game must be installed to perform this operation. (error 6)"}},
        {{"launch", "puzzle"}, 1, {"not installed or its executable is missing"}},
        {{"games", "--page", "http://evil.example/"}, 1, {"refused the page http://evil.example/"}},
        {{"games", "--productid", "nosuch"},
         1,
         {"not ready: The product list", "names no product 'nosuch' (it has: demo)."}},
        {{"install"}, 2, {"missing argument", "usage: tgm install GAME"}},
        {{"tokens", "sample", "--enable", "--reset"}, 2, {"at most one"}},
        {{"frobnicate"}, 2, {"unknown command 'frobnicate'"}},
        {{"info"},
         0,
         {"registered:        yes", "control version:   1.2.0.0013", "(TGM_REGISTRY_DIR)",
          "log level mask:    15", "file version:      1.2.0.0013 (1.2.0.13)",
          "product version:   1.2.0.0013 (1.2.0.13)", "file description:  TambleGameManager.dll",
          "internal name:     TambleGameManager.dll", "original filename: TambleGameManager.dll",
          "product name:      TambleGameManager ActiveX Control",
          "language:          0409, code page 1200"}},
        {{"shell", "--help"}, 0, {"usage: tgm shell", "--quiet-limit"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        RunResult r = world_.RunTgm(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
        for (const auto& words : c.said)
            EXPECT_NE((r.out + r.err).find(words), std::string::npos)
                << shown << " should say: " << words << "\n"
                << r.out << r.err;
    }
    unsetenv("TGM_PRODUCTID");
    // The page's line went into the day's log.
    std::string logs;
    for (const auto& f : std::filesystem::directory_iterator(world_.path("logs")))
        logs += ReadFile(f.path());
    EXPECT_NE(logs.find("*W> a line from the test\r\n"), std::string::npos) << logs;
}

}  // namespace
}  // namespace tgm::test
