/*
 * Takes the game's per-user file lock by polling. Each try that finds the lock held waits 100 ms
 * and tries again, until the lock is taken or `stop` is set. Any other failure gives up at once
 * and returns an empty lock, so the installer runs unguarded.
 */
#include "operations/game_lock.h"

#include <chrono>
#include <thread>

#include "logging/log_escape.h"
#include "logging/logger.h"
#include "operations/user_folder.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/fs/staging.h"
#include "transfer/sha1.h"

namespace tgm {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

}  // namespace

GameLock LockGame(const std::string& gameID, const std::atomic<bool>* stop) {
    GameLock lock;
    const std::string folder = UserStateFolder("locks");
    if (folder.empty() || !fs::CreatePrivateFolders(folder)) {
        Logger().Warn(
            text::Format("No folder for the lock of %s: %s; its installer runs unguarded.",
                         EscapeForLog(gameID).c_str(),
                         folder.empty() ? "no runtime or cache folder is known"
                                        : SystemErrorText(GetLastError()).c_str()));
        return lock;
    }
    // Game IDs are any text: the file is named by their digest.
    const std::string path = folder + "/" + DigestName(gameID) + ".lock";
    for (;;) {
        lock.fd = fs::TryLockFile(path, 0600);
        if (lock.fd.valid()) return lock;
        // Only a lock held by another counts as busy. Any other failure returns an empty fd rather
        // than waiting on a lock that can never be taken.
        if (GetLastError() != static_cast<DWORD>(ERROR_LOCK_VIOLATION)) {
            Logger().Warn(text::Format("Couldn't lock %s: %s; the installer of %s runs unguarded.",
                                       EscapeForLog(path).c_str(),
                                       SystemErrorText(GetLastError()).c_str(),
                                       EscapeForLog(gameID).c_str()));
            return lock;
        }
        // The Info line is written only on the first busy try.
        if (!lock.waited)
            Logger().Info(text::Format("Waiting for another installer or uninstaller of %s to end.",
                                       EscapeForLog(gameID).c_str()));
        lock.waited = true;
        // `stop` is read only after a failed try, so a free lock is taken even when stop is
        // already set. A stopped result has `waited` true and holds nothing.
        if (stop != nullptr && stop->load()) {
            lock.stopped = true;
            return lock;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace tgm
