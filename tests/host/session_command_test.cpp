// `tgm ps`, `tgm stop` and the play-time columns of `tgm games`, run as child processes in the
// demo world around a game that `tgm launch` keeps running.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/play_text.h"
#include "testing/child.h"
#include "testing/demo_world.h"

namespace tgm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The object of `game` in a JSON array of games.
json Entry(const std::string& out, const std::string& game) {
    // Parses out as a JSON array and returns the first entry whose "id" equals game, or JSON null
    // when none does.
    for (const json& e : json::parse(out))
        if (e["id"] == game) return e;
    return nullptr;
}

// The table's line of `game`.
std::string Row(const std::string& out, const std::string& game) {
    // Requiring a space after the id keeps "sample" from matching a longer id that starts with it;
    // returns an empty string when no line matches.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(game + " ")) return line;
    return {};
}

class SessionCommandTest : public ::testing::Test {
  protected:
    // Every test starts with sample installed for product demo; a failed install stops the test
    // before anything is launched.
    void SetUp() override {
        auto install = world_.RunTgm({"install", "sample", "--productid", "demo"});
        ASSERT_EQ(install.exitCode, 0) << install.err;
    }

    // `tgm launch sample` until the file `stop` is made or the game is stopped.
    std::unique_ptr<test::Child> Launch(const std::string& stop) {
        // The arguments after "--" go to the game, which waits for the file named by stop.
        // Launch("never") names a file the tests never make, so the game runs until `tgm stop`.
        auto launch = std::make_unique<test::Child>(
            std::vector<std::string>{test::DemoWorld::Tgm(), "launch", "sample", "--productid",
                                     "demo", "--", "--wait-for", world_.path(stop)},
            "");
        // Waits up to 30 s for the first line. value_or turns a missing line into "nothing", so
        // the expectation fails with readable text instead of throwing.
        auto line = launch->ReadLine(30s);
        EXPECT_EQ(line.value_or("nothing"), "sample: game started");
        return launch;
    }

    test::RunResult Tgm(const std::vector<std::string>& args) { return world_.RunTgm(args); }

    test::DemoWorld world_;
};

TEST_F(SessionCommandTest, PsStopAndGamesFollowASessionOfTgmLaunch) {
    // Nothing runs, nothing was played.
    EXPECT_EQ(Tgm({"ps"}).out, "No game runs.\n");
    auto notRunning = Tgm({"stop", "sample"});
    EXPECT_EQ(notRunning.exitCode, 1);
    EXPECT_EQ(notRunning.err, "tgm stop: sample does not run\n");
    // Before any play, the JSON shows running false, zero seconds and a null lastPlayed, and the
    // table shows an em dash in both play columns.
    json never = Entry(Tgm({"games", "--json", "--productid", "demo"}).out, "sample");
    EXPECT_EQ(never["running"], false);
    EXPECT_EQ(never["playTimeSeconds"], 0);
    EXPECT_TRUE(never["lastPlayed"].is_null());
    EXPECT_TRUE(std::regex_match(Row(Tgm({"games", "--productid", "demo"}).out, "sample"),
                                 std::regex("sample +installed +\u2014 +\u2014")));

    auto launch = Launch("never");
    auto ps = Tgm({"ps", "--json"});
    ASSERT_EQ(ps.exitCode, 0) << ps.err;
    json sessions = json::parse(ps.out);
    ASSERT_EQ(sessions.size(), 1u) << ps.out;
    EXPECT_EQ(sessions[0]["id"], "sample");
    EXPECT_EQ(sessions[0]["startedBy"], "tgm");
    EXPECT_GT(sessions[0]["group"].get<int>(), 1);
    // started is UTC with a trailing Z; the table's row must show the same group number followed
    // by a date, a time and tgm as the starter.
    EXPECT_TRUE(std::regex_match(sessions[0]["started"].get<std::string>(),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
    const std::string group = std::to_string(sessions[0]["group"].get<int>());
    EXPECT_TRUE(
        std::regex_match(Row(Tgm({"ps"}).out, "sample"), std::regex("sample +" + group +
                                                                    " +\\d{4}-\\d\\d-\\d\\d "
                                                                    "\\d\\d:\\d\\d:\\d\\d +tgm")));
    EXPECT_EQ(Entry(Tgm({"games", "--json", "--productid", "demo"}).out, "sample")["running"],
              true);

    // Sleeping over a second lets the recorded play time reach at least 1 s.
    std::this_thread::sleep_for(1200ms);  // a second or more of play
    auto stop = Tgm({"stop", "sample"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(stop.out, "sample: stopped\n");
    // Stopping the game makes the launching child print its end line and exit with 0.
    EXPECT_EQ(launch->ReadLine(10s).value_or("nothing"), "sample: game ended");
    EXPECT_EQ(launch->Wait(10s), 0);
    EXPECT_EQ(Tgm({"ps"}).out, "No game runs.\n");
    // After the session ends, stopping again fails with exit 1, as it did before the launch.
    EXPECT_EQ(Tgm({"stop", "sample"}).exitCode, 1);

    json played = Entry(Tgm({"games", "--json", "--productid", "demo"}).out, "sample");
    EXPECT_EQ(played["running"], false);
    EXPECT_GE(played["playTimeSeconds"].get<int>(), 1);
    ASSERT_TRUE(played["lastPlayed"].is_string()) << played;
    // lastPlayed is parsed as ISO UTC and rendered in local time, which must be the text the table
    // row ends with.
    const std::string when =
        host::LocalTime(*host::ParseIsoUtc(played["lastPlayed"].get<std::string>()));
    EXPECT_TRUE(std::regex_match(Row(Tgm({"games", "--productid", "demo"}).out, "sample"),
                                 std::regex("sample +installed +\\d+ s +" + when)));
}

// The records are all `tgm ps` and `tgm stop` need: no catalog, no site.
TEST_F(SessionCommandTest, PsAndStopWorkWhileTheSiteIsUnreachable) {
    // The server is stopped only after the launch, so `ps` and `stop` afterwards depend on local
    // records alone.
    auto launch = Launch("never");
    world_.StopServer();
    auto ps = Tgm({"ps"});
    EXPECT_EQ(ps.exitCode, 0) << ps.err;
    EXPECT_FALSE(Row(ps.out, "sample").empty()) << ps.out;
    auto stop = Tgm({"stop", "sample"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(launch->ReadLine(10s).value_or("nothing"), "sample: game ended");
}

// Never played shows an em dash, while played for zero seconds shows "0 s". Below 60 s the time is
// in seconds, and up to an hour it is in whole minutes (3599 gives 59 min). From an hour it is
// hours plus two-digit minutes: 3900 gives 1 h 05 min.
TEST(PlayText, PlayTimeAndMoments) {
    struct Case {
        std::int64_t seconds;
        bool everPlayed;
        const char* text;
    };
    for (const Case& c :
         {Case{0, false, "\u2014"}, Case{0, true, "0 s"}, Case{59, true, "59 s"},
          Case{60, true, "1 min"}, Case{3599, true, "59 min"}, Case{3900, true, "1 h 05 min"},
          Case{36000 + 59 * 60, true, "10 h 59 min"}})
        EXPECT_EQ(host::FormatPlayTime(c.seconds, c.everPlayed), c.text) << c.seconds;

    // The leap day is accepted. Rejected forms: an empty string, a space instead of T, a missing
    // Z, month 13, an offset instead of Z, and a non-digit month.
    EXPECT_EQ(host::ParseIsoUtc("2024-02-29T23:59:58Z"), 1709251198);
    EXPECT_EQ(host::ParseIsoUtc("1970-01-01T00:00:00Z"), 0);
    for (const char* bad :
         {"", "2024-02-29 23:59:58Z", "2024-02-29T23:59:58", "2024-13-01T00:00:00Z",
          "2024-02-29T23:59:58+01:00", "2024-0a-29T23:59:58Z"})
        EXPECT_FALSE(host::ParseIsoUtc(bad)) << bad;
}

}  // namespace
}  // namespace tgm
