#pragma once
// Game sessions of this user: which games run, since when and started by whom, across every
// process of the user (pages of the bridge, `tgm`). A game runs in a process group of its own;
// its session lasts until the last process of that group ends, and is then settled: its time
// is added to the game's play time (config/play_time.h). The records are session_record.h's;
// one thread of the process (the session watcher) watches the sessions the process holds,
// touches their records, settles them when they end, and ends games that were asked to stop.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "operations/session_record.h"

namespace tgm {

// Who may start a game once it runs: nobody else. Made before the game starts, so of two
// launches at once only one starts it.
class SessionStart {
  public:
    // The claim of the game's session; nullopt when the game runs already (*running says
    // which session) or its record can't be made (*error says why; the game may still start).
    static std::optional<SessionStart> Claim(const std::string& gameId,
                                             const std::string& startedBy,
                                             std::optional<SessionInfo>* running,
                                             std::string* error);
    SessionStart(SessionStart&&) = default;
    SessionStart& operator=(SessionStart&&) = default;
    // Without Started (the start failed) the claim is withdrawn.
    ~SessionStart();

    // The game started as the leader of group: the session watcher takes it from here.
    void Started(pid_t group);

  private:
    explicit SessionStart(SessionRecord record) : record_(std::move(record)) {}
    std::optional<SessionRecord> record_;
};

// Settles the game's session at once when this process watches it and its group has ended
// (waiting a moment for the rest of a group whose leader has just ended): called before the
// leader's end is reported, so that a host that exits then (`tgm launch`) leaves no record.
void SettleSessionIfEnded(const std::string& gameId);

// The game's session while it runs (a process of its group lives, or it is being started).
std::optional<SessionInfo> RunningSession(const std::string& gameId);
// Every running session of the user.
std::vector<SessionInfo> RunningSessions();

// Sends the game's whole group SIGTERM; what still runs 5 s later gets SIGKILL. False when the
// game does not run.
bool StopSession(const std::string& gameId);

// Records whose watcher is gone (a killed process): a game that still runs is watched from now
// on; one that ended is settled up to its record's last sign of life, once.
void SettleAbandonedSessions();

}  // namespace tgm
