#pragma once
// The lock that lets one installer or uninstaller of a game run at a time for this user, across
// every process of the user (pages of the bridge, `tgm install`, `tgm shell`). It is a file lock
// in the user's runtime folder (else the cache folder), one file per game; the child that runs
// holds a copy of it, so it lasts for the child's whole run even when the process that started
// the child goes first.

#include <atomic>
#include <string>

#include "platform/base/unique_fd.h"

namespace tgm {

struct GameLock {
    UniqueFd fd;           // empty when the lock could not be made (a Warn line says why)
    bool waited = false;   // another installer or uninstaller of the game held it first
    bool stopped = false;  // `stop` became true while waiting: nothing is held
};

// Takes the game's lock, waiting while another holds it, until `stop` (may be null) is set.
GameLock LockGame(const std::string& gameID, const std::atomic<bool>* stop);

}  // namespace tgm
