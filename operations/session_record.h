#pragma once
// The record of one running game of this user: a file per game in the user's state folder
// ("sessions", named by the digest of the game's ID) that every process of the user reads.
// The process that watches the session holds the file's lock and touches it every few seconds;
// a record whose lock is free lost its watcher (a killed bridge), and its time tells when the
// game was last seen running.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"

namespace tgm {

struct SessionInfo {
    std::string gameId;
    pid_t group = 0;            // the game's process group; 0 while it is being started
    std::int64_t started = 0;   // seconds since the epoch
    std::string startedBy;      // a page's origin, or "tgm"
    std::int64_t lastSeen = 0;  // the record's time: its watcher's last look
};

// The folder of the records; empty when the user has none.
std::string SessionFolder();
std::string SessionRecordPath(const std::string& gameId);

// A record this process holds (and so watches): its lock lasts as long as the object.
class SessionRecord {
  public:
    // Writes a new record for the game and takes its lock; nullopt when one exists already
    // (the game runs, or another start holds it) or it can't be made (*error says why).
    static std::optional<SessionRecord> Create(const SessionInfo& info, std::string* error);
    // Takes the lock of the game's existing record when its watcher is gone.
    static std::optional<SessionRecord> Adopt(const std::string& gameId);

    SessionRecord(SessionRecord&&) = default;
    SessionRecord& operator=(SessionRecord&&) = default;

    const SessionInfo& info() const { return info_; }
    // Writes the group once the game started.
    bool SetGroup(pid_t group);
    // The watcher's sign of life.
    void Touch();
    // Removes the record (the session was settled); the lock goes with the object.
    void Remove();

  private:
    SessionRecord(UniqueFd fd, SessionInfo info) : fd_(std::move(fd)), info_(std::move(info)) {}
    UniqueFd fd_;
    SessionInfo info_;
};

// The record of the game as it stands (whoever watches it), or nullopt when there is none or it
// is not readable yet. `watched` tells whether a process holds its lock.
struct ReadRecord {
    SessionInfo info;
    bool watched = false;
};
std::optional<ReadRecord> ReadSessionRecord(const std::string& gameId);
// Every record of the user.
std::vector<ReadRecord> ReadSessionRecords();

}  // namespace tgm
