// Launch: starts an installed game's executable and reports its start and end. RunAndWait is
// shared with install and uninstall.

#include "config/game_registry.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "operations/messages.h"
#include "operations/process_manager.h"
#include "platform/base/text.h"
#include "platform/process/process.h"
#include "resources/public_identity.h"

namespace tgm {

bool CProcessManager::LaunchGame(const GameRecord& record, const std::string& command,
                                 const std::string& folder, bool bAsync) {
    return LaunchGame(record, command, folder, std::string(), bAsync);
}

bool CProcessManager::LaunchGame(const GameRecord& record, const std::string& command,
                                 const std::string& folder, const std::string& parameters,
                                 bool bAsync) {
    if (bAsync && RefuseWhileBusy()) {
        Logger().Error("CProcessManager::LaunchGame  ERROR_CTRLBUSY");
        return false;
    }
    AcceptGame(record);
    exePath = command;
    workDir = folder;
    params = parameters;
    if (!CGameRegistry::ExecutableExists(exePath)) return false;
    workRoutine = WorkRoutine::Launch;
    Job job;
    job.game = record;
    job.exePath = exePath;
    job.workDir = workDir;
    job.params = params;
    return Dispatch(std::move(job), bAsync);
}

bool CProcessManager::LaunchWorker(Job& job) {
    const RegisteredMessages& m = Messages();
    return RunAndWait(job, job.exePath, m.GameStart, m.GameEnd);
}

bool CProcessManager::RunAndWait(Job& job, const std::string& command, UINT startMessage,
                                 UINT endMessage) {
    if (command.empty() || !CGameRegistry::ExecutableExists(command)) {
        Logger().Error(text::Format("Could not find file: %s.", EscapeForLog(command).c_str()));
        return false;
    }
    // Without a folder of its own the child runs in the command's folder; a bare file name
    // keeps the caller's, since the name itself is no folder.
    std::string folder = job.workDir;
    const std::size_t slash = command.rfind('/');
    if (folder.empty() && slash != std::string::npos)
        folder = command.substr(0, slash == 0 ? 1 : slash);  // "/game.exe" runs in "/"
    std::string commandLine = job.params;
    if (!commandLine.empty() && commandLine.front() != ' ') commandLine = ' ' + commandLine;

    PROCESS_INFORMATION information;
    if (!CreateProcessA(command.c_str(), commandLine.c_str(), folder.c_str(), &information)) {
        PostEnd(job, Messages().Error, ERROR_LAUNCH);
        return false;
    }
    Post(job, startMessage, 0, 0);
    WaitForSingleObject(information.hProcess, INFINITE);
    CloseHandle(information.hProcess);
    PostEnd(job, endMessage);
    return true;
}

}  // namespace tgm
