// Uninstall: runs the uninstall command a game's installer recorded and reports its start and
// end. The control itself removes nothing.

#include "config/game_registry.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "operations/game_lock.h"
#include "operations/messages.h"
#include "operations/process_manager.h"
#include "platform/base/text.h"
#include "platform/fs/fs.h"

namespace tgm {

bool CProcessManager::UninstallGame(const GameRecord& record, const std::string& command,
                                    bool bAsync) {
    if (bAsync && RefuseWhileBusy()) return false;
    AcceptGame(record, bAsync);
    uninstallPath = command;
    // The whole stored text must name an existing file: a quoted command or one with arguments
    // does not.
    if (uninstallPath.empty() || !fs::Exists(uninstallPath)) return false;
    workRoutine = WorkRoutine::Uninstall;
    Job job;
    job.game = record;
    job.uninstallPath = uninstallPath;
    // The uninstaller runs with an empty command line in its own folder, never with what the
    // last launch used.
    return Dispatch(std::move(job), bAsync);
}

bool CProcessManager::UninstallWorker(Job& job) {
    const RegisteredMessages& m = Messages();
    // One installer or uninstaller of a game at a time: one that ran meanwhile may have
    // removed the game already.
    GameLock lock = LockGame(job.game.ID, job.worker ? &job.worker->stopping : nullptr);
    if (lock.stopped) return false;
    if (lock.waited && !CGameRegistry().IsInstalled(job.game)) {
        Logger().Info(
            text::Format("%s was uninstalled meanwhile; its uninstaller is not run again.",
                         EscapeForLog(job.game.ID).c_str()));
        PostEnd(job, m.UninstallEnd);
        return true;
    }
    return RunAndWait(job, job.uninstallPath, m.UninstallStart, m.UninstallEnd, lock.fd.get());
}

}  // namespace tgm
