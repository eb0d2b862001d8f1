/*
 * Tracks a game's run from its claim to its settlement. Claim makes the game's record before the
 * game starts, retrying briefly while a just-ended session's record lingers; Started hands that
 * record to the process-wide watcher thread. Every 200 ms, or when woken, the watcher sends
 * SIGKILL to stopped groups past their grace, touches the records of living groups every 2 s and
 * settles those whose group has gone. Records whose watcher is gone are adopted: watched again
 * while their group lives, else settled at their last sign of life.
 */
#include "operations/game_sessions.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "config/game_registry.h"
#include "config/play_time.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/process/process_group.h"

namespace tgm {
namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(200);
constexpr auto kTouchInterval = std::chrono::seconds(2);
constexpr auto kStopGrace = std::chrono::seconds(5);
// How long a start waits for the record of a game that has just ended to go.
constexpr auto kEndedRecordWait = std::chrono::seconds(1);

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Adds the session's time to its game and removes its record; the caller holds the record.
void Settle(SessionRecord& record, std::int64_t ended) {
    const SessionInfo& info = record.info();
    // Group 0 means the game never started: only the record goes, with no play time added.
    // Otherwise a group of 4321 started at 1000 is keyed "4321@1000", and an end earlier than the
    // start counts as zero seconds.
    if (info.group > 0) {
        const std::string gamesKey = CGameRegistry::Acquire()->GetGamesKey(info.gameId);
        AddPlaySession(gamesKey, std::to_string(info.group) + "@" + std::to_string(info.started),
                       info.started, std::max(ended, info.started));
        Logger().Info(text::Format("%s ended after %lld s.", EscapeForLog(info.gameId).c_str(),
                                   static_cast<long long>(ended - info.started)));
    }
    record.Remove();
}

// The thread that watches this process's sessions.
class SessionWatcher {
  public:
    // The thread itself starts only on the first Watch or KillAfter.
    static SessionWatcher& Instance() {
        static SessionWatcher watcher;
        return watcher;
    }

    void Watch(SessionRecord record) {
        std::lock_guard guard(lock_);
        watched_.push_back(std::move(record));
        StartLocked();
    }

    // Settles the game's session now when this process watches it and its game has ended (a
    // game started again right after its end finds its last session settled).
    // False while its group still runs.
    bool SettleIfEnded(const std::string& gameId) {
        std::lock_guard guard(lock_);
        for (auto it = watched_.begin(); it != watched_.end(); ++it) {
            if (it->info().gameId != gameId) continue;
            if (process::GroupAlive(it->info().group)) return false;
            Settle(*it, Now());
            watched_.erase(it);
            return true;
        }
        // A game this process does not watch counts as settled here, so callers stop waiting on
        // it.
        return true;
    }

    void KillAfter(pid_t group, Env::Clock::time_point deadline) {
        std::lock_guard guard(lock_);
        kills_.push_back({group, deadline});
        StartLocked();
    }

    ~SessionWatcher() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Sessions still running stay recorded; the next start settles them.
        if (thread_.joinable()) thread_.join();
    }

  private:
    struct Kill {
        pid_t group;
        Env::Clock::time_point deadline;
    };

    void StartLocked() {
        // One thread serves every session; the notify makes a new entry get looked at without
        // waiting out the interval.
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        wake_.notify_all();
    }

    void Run() {
        auto lastTouch = Env::Current()->Now();
        std::unique_lock guard(lock_);
        while (!stopping_) {
            // Wakes after 200 ms or on a notify; an early wake only brings the next look forward.
            wake_.wait_for(guard, kLookInterval);
            if (stopping_) break;
            const auto now = Env::Current()->Now();
            for (auto it = kills_.begin(); it != kills_.end();) {
                if (it->deadline > now) {
                    ++it;
                    continue;
                }
                // A group is removed from kills_ once its deadline passes, whether it needed
                // SIGKILL or had already ended.
                if (process::GroupAlive(it->group)) {
                    Logger().Warn(text::Format("Process group %d ran on after SIGTERM: killed.",
                                               static_cast<int>(it->group)));
                    process::SignalGroup(it->group, SIGKILL);
                }
                it = kills_.erase(it);
            }
            std::vector<pid_t> groups;
            for (const auto& record : watched_) groups.push_back(record.info().group);
            // One LivingGroups call covers every watched group, instead of one check per record.
            const std::vector<pid_t> living = process::LivingGroups(groups);
            // Touching happens at most every 2 s, and only for records whose group still lives;
            // their last-touched time is what an adopter settles at.
            const bool touch = now - lastTouch >= kTouchInterval;
            if (touch) lastTouch = now;
            for (auto it = watched_.begin(); it != watched_.end();) {
                if (std::find(living.begin(), living.end(), it->info().group) != living.end()) {
                    if (touch) it->Touch();
                    ++it;
                    continue;
                }
                // Settled while lock_ is held, so a concurrent SettleIfEnded can't settle the same
                // record twice.
                Settle(*it, Now());
                it = watched_.erase(it);
            }
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<SessionRecord> watched_;
    std::vector<Kill> kills_;
    bool stopping_ = false;
    std::thread thread_;
};

// Takes over or settles the game's record when its watcher is gone.
void SettleIfAbandoned(const std::string& gameId) {
    std::optional<SessionRecord> record = SessionRecord::Adopt(gameId);
    if (!record) return;
    const SessionInfo& info = record->info();
    if (info.group > 0 && process::GroupAlive(info.group)) {
        Logger().Info(text::Format("%s still runs (process group %d); watching it again.",
                                   EscapeForLog(gameId).c_str(), static_cast<int>(info.group)));
        SessionWatcher::Instance().Watch(std::move(*record));
        return;
    }
    // Time after the record's last touch is not counted, because nobody saw the game run then.
    Settle(*record, info.lastSeen);
}

bool Runs(const ReadRecord& record) {
    // Group 0 is a claimed record whose game has not been started yet; it counts as running only
    // while someone watches it.
    if (record.info.group == 0) return record.watched;  // being started
    return process::GroupAlive(record.info.group);
}

}  // namespace

std::optional<SessionStart> SessionStart::Claim(const std::string& gameId,
                                                const std::string& startedBy,
                                                std::optional<SessionInfo>* running,
                                                std::string* error) {
    // Settles a session of this process whose group has just ended, so the retry loop below rarely
    // needs to wait.
    SessionWatcher::Instance().SettleIfEnded(gameId);
    SessionInfo info;
    info.gameId = gameId;
    info.startedBy = startedBy;
    // A game that ended a moment ago may still have its record, until its watcher's next look.
    const auto giveUp = std::chrono::steady_clock::now() + kEndedRecordWait;
    // Create failing with an empty error means a record exists already. When that record's session
    // no longer runs, it may be one that just ended and that its watcher has not yet settled, so
    // the loop retries every 50 ms for up to 1 s.
    for (;;) {
        SettleIfAbandoned(gameId);
        // The start time is taken again on each try, so a wait does not count as play.
        info.started = Now();
        std::optional<SessionRecord> record = SessionRecord::Create(info, error);
        if (record) return SessionStart(std::move(*record));
        if (!error->empty()) return std::nullopt;
        *running = RunningSession(gameId);
        if (*running || std::chrono::steady_clock::now() >= giveUp) return std::nullopt;
        std::this_thread::sleep_for(kLookInterval / 4);
    }
}

SessionStart::~SessionStart() {
    // Runs only when Started never took the record, which withdraws the claim.
    if (record_) record_->Remove();
}

void SessionStart::Started(pid_t group) {
    if (!record_) return;
    record_->SetGroup(group);
    SessionWatcher::Instance().Watch(std::move(*record_));
    // Reset after the move, so the destructor does not remove the record the watcher now holds.
    record_.reset();
}

void SettleSessionIfEnded(const std::string& gameId) {
    // The processes a stop signalled with the leader may take a moment longer to go.
    const auto giveUp = std::chrono::steady_clock::now() + kLookInterval;
    // Polls every 10 ms for up to 200 ms, while the rest of the group goes.
    while (!SessionWatcher::Instance().SettleIfEnded(gameId) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(kLookInterval / 20);
}

std::optional<SessionInfo> RunningSession(const std::string& gameId) {
    std::optional<ReadRecord> record = ReadSessionRecord(gameId);
    // An unwatched record may belong to a process that is gone; it is adopted or settled first,
    // then read again.
    if (record && !record->watched) {
        SettleIfAbandoned(gameId);
        record = ReadSessionRecord(gameId);
    }
    if (!record || !Runs(*record)) return std::nullopt;
    return record->info;
}

std::vector<SessionInfo> RunningSessions() {
    SettleAbandonedSessions();
    std::vector<SessionInfo> running;
    for (const ReadRecord& record : ReadSessionRecords())
        if (Runs(record)) running.push_back(record.info);
    return running;
}

bool StopSession(const std::string& gameId) {
    std::optional<SessionInfo> session = RunningSession(gameId);
    // A record that has no group yet can't be signalled, so it reports that nothing was stopped.
    if (!session || session->group <= 0) return false;
    Logger().Info(text::Format("Stopping %s (process group %d).", EscapeForLog(gameId).c_str(),
                               static_cast<int>(session->group)));
    if (!process::SignalGroup(session->group, SIGTERM)) return false;
    // The watcher sends SIGKILL 5 s later only if the group still lives then.
    SessionWatcher::Instance().KillAfter(session->group, Env::Current()->Now() + kStopGrace);
    return true;
}

void SettleAbandonedSessions() {
    for (const ReadRecord& record : ReadSessionRecords())
        if (!record.watched) SettleIfAbandoned(record.info.gameId);
}

}  // namespace tgm
