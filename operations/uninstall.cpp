// Uninstall: runs the uninstall command a game's installer recorded and reports its start and
// end. The control itself removes nothing.

#include "operations/messages.h"
#include "operations/process_manager.h"
#include "platform/fs/fs.h"

namespace tgm {

bool CProcessManager::UninstallGame(const GameRecord& record, const std::string& command,
                                    bool bAsync) {
    if (bAsync && RefuseWhileBusy()) return false;
    AcceptGame(record);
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
    return RunAndWait(job, job.uninstallPath, m.UninstallStart, m.UninstallEnd);
}

}  // namespace tgm
