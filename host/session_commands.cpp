// `tgm ps` and `tgm stop`: the games that run for this user, and stopping one. Both read the
// user's session records and signal process groups themselves, with no control: they work
// without a catalog, while the site is unreachable or no product is set.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/play_time.h"
#include "host/args/messages.h"
#include "host/commands.h"
#include "host/play_text.h"
#include "operations/game_sessions.h"

namespace tgm::host {
namespace {

using namespace std::chrono_literals;

// How long `tgm stop` waits for the game's end: the grace before SIGKILL, and a moment for
// the kill to take.
constexpr auto kStopWait = 7s;
// Polling interval for the wait in RunStop: within kStopWait it looks at most about 70 times (7 s
// / 100 ms), each time a fresh read of the session records.
constexpr auto kStopLook = 100ms;

// A group that is not positive means the session is recorded but its process group is not known
// yet, as while a game is being started; RunPs shows "starting" for it and RunStop refuses it.
std::string GroupText(pid_t group) { return group > 0 ? std::to_string(group) : "starting"; }

}  // namespace

int RunPs(const Args& args) {
    static constexpr const char* kUsage = "tgm ps [--json]";
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {}, {"--json"}, &parsed, &error))
        return cli::UsageError("ps", error, kUsage);
    if (parsed.help) {
        std::printf(
            "usage: %s\n\n"
            "Lists the games that run for this user, whoever started them (a page of the\n"
            "site, or `tgm launch`): the game, its process group, when it started (local\n"
            "time) and who started it. A game runs until the last process of its group ends.\n"
            "--json: one JSON array of {id, group, started (ISO 8601, UTC), startedBy}.\n",
            kUsage);
        return 0;
    }
    if (!parsed.positional.empty())
        return cli::UsageError("ps", "unexpected argument " + parsed.positional[0], kUsage);
    // Sorted oldest first, so both the table and the JSON array list games in the order they
    // started.
    std::vector<SessionInfo> sessions = RunningSessions();
    std::sort(sessions.begin(), sessions.end(),
              [](const SessionInfo& a, const SessionInfo& b) { return a.started < b.started; });
    // The JSON branch comes before the empty check, so with no game running it prints an empty
    // array rather than the sentence; a group that is not yet known becomes null.
    if (parsed.Has("--json")) {
        nlohmann::json doc = nlohmann::json::array();
        for (const SessionInfo& s : sessions)
            doc.push_back({{"id", s.gameId},
                           {"group", s.group > 0 ? nlohmann::json(s.group) : nlohmann::json()},
                           {"started", IsoUtc(s.started)},
                           {"startedBy", s.startedBy}});
        std::printf("%s\n", doc.dump(2).c_str());
        return 0;
    }
    if (sessions.empty()) {
        std::printf("No game runs.\n");
        return 0;
    }
    // Column widths start at the header lengths (4 for GAME, 5 for GROUP) and grow to the longest
    // entry: an ID of 12 characters makes the GAME column 12 wide.
    int idWidth = 4, groupWidth = 5;
    for (const SessionInfo& s : sessions) {
        idWidth = std::max(idWidth, static_cast<int>(s.gameId.size()));
        groupWidth = std::max(groupWidth, static_cast<int>(GroupText(s.group).size()));
    }
    std::printf("%-*s  %-*s  %-19s  %s\n", idWidth, "GAME", groupWidth, "GROUP", "STARTED",
                "STARTED BY");
    for (const SessionInfo& s : sessions)
        std::printf("%-*s  %-*s  %-19s  %s\n", idWidth, s.gameId.c_str(), groupWidth,
                    GroupText(s.group).c_str(), LocalTime(s.started).c_str(), s.startedBy.c_str());
    return 0;
}

int RunStop(const Args& args) {
    static constexpr const char* kUsage = "tgm stop GAME";
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {}, {}, &parsed, &error))
        return cli::UsageError("stop", error, kUsage);
    if (parsed.help) {
        std::printf(
            "usage: %s\n\n"
            "Stops a game that runs for this user, whoever started it: SIGTERM to every\n"
            "process of its group, and SIGKILL to what still runs 5 s later. Waits for its\n"
            "end; its play time is counted up to then. Exits 1 when the game does not run.\n",
            kUsage);
        return 0;
    }
    if (parsed.positional.size() != 1)
        return cli::UsageError(
            "stop", parsed.positional.empty() ? "missing argument" : "give one game", kUsage);
    const std::string& game = parsed.positional[0];
    const std::optional<SessionInfo> session = RunningSession(game);
    if (!session) return cli::Fail("stop", game + " does not run");
    // A session without a group yet has nothing to signal, so the command fails rather than pass a
    // non-positive group on to StopSession.
    if (session->group <= 0)
        return cli::Fail("stop", game + " is being started; try again in a moment");
    // The deadline is counted from before the signal, so time spent inside StopSession counts
    // toward kStopWait.
    const auto asked = std::chrono::steady_clock::now();
    if (!StopSession(game)) return cli::Fail("stop", game + " could not be signalled");
    // The game's end, or another session of it started since.
    auto ended = [&] {
        const std::optional<SessionInfo> now = RunningSession(game);
        // Comparing groups keeps a session of the same game started after the signal from being
        // taken for the old one still running: a new group counts as the end.
        return !now || now->group != session->group;
    };
    while (!ended()) {
        // Past kStopWait the command gives up and names the group that still runs, so the user can
        // look at it.
        if (std::chrono::steady_clock::now() - asked >= kStopWait)
            return cli::Fail("stop", game + " runs on after SIGKILL (process group " +
                                         std::to_string(session->group) + ")");
        std::this_thread::sleep_for(kStopLook);
    }
    // Reached only once the session is gone or replaced by another group.
    std::printf("%s: stopped\n", game.c_str());
    return 0;
}

}  // namespace tgm::host
