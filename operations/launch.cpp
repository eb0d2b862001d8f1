// Launch: starts an installed game's executable and reports its start and end. RunAndWait is
// shared with install and uninstall.

#include <mutex>

#include "config/game_registry.h"
#include "config/play_time.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "operations/game_sessions.h"
#include "operations/messages.h"
#include "operations/process_manager.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/com/module.h"
#include "platform/process/process.h"
#include "platform/process/reaper.h"
#include "platform/process/scope.h"
#include "resources/public_identity.h"

namespace tgm {
namespace {

// How often a worker waiting for its child looks whether teardown wants it.
constexpr DWORD kStopLookMs = 100;

// A game that could have had a scope of the user's service manager and got none: said once per
// process, since the runner is tried only once.
void NoteScopeProblemOnce() {
    static std::once_flag said;
    const std::string problem = process::ScopeProblem();
    if (problem.empty()) return;
    std::call_once(said, [&] {
        Logger().Warn(text::Format(
            "Games start without a scope of the user's service manager, in their process "
            "group alone: %s",
            EscapeForLog(problem).c_str()));
    });
}

}  // namespace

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
    AcceptGame(record, bAsync);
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
    job.starter = starter;
    return Dispatch(std::move(job), bAsync);
}

bool CProcessManager::LaunchWorker(Job& job) {
    const RegisteredMessages& m = Messages();
    std::optional<SessionInfo> running;
    std::string error;
    std::optional<SessionStart> session =
        SessionStart::Claim(job.game.ID, job.starter, &running, &error);
    if (!session && error.empty()) {
        // One instance of a game for the user, whoever started it.
        Logger().Warn(text::Format(
            "%s already runs (process group %d, since %s, started by %s); not started again.",
            EscapeForLog(job.game.ID).c_str(), running ? static_cast<int>(running->group) : 0,
            running ? IsoUtc(running->started).c_str() : "a moment ago",
            running ? EscapeForLog(running->startedBy).c_str() : "another start"));
        PostEnd(job, m.Error, ERROR_LAUNCH);
        return false;
    }
    if (!session)
        Logger().Warn(text::Format("No record of the session of %s: %s; it is not tracked.",
                                   EscapeForLog(job.game.ID).c_str(), error.c_str()));
    return RunAndWait(job, job.exePath, m.GameStart, m.GameEnd, -1, session ? &*session : nullptr);
}

bool CProcessManager::RunAndWait(Job& job, const std::string& command, UINT startMessage,
                                 UINT endMessage, int lockFd, SessionStart* session) {
    if (command.empty() || !CGameRegistry::ExecutableExists(command)) {
        Logger().Error(text::Format("Could not find file: %s.", EscapeForLog(command).c_str()));
        return false;
    }
    return StartAndWait(job, command, startMessage, endMessage, lockFd, session);
}

bool CProcessManager::StartAndWait(Job& job, const std::string& command, UINT startMessage,
                                   UINT endMessage, int lockFd, SessionStart* session) {
    // Without a folder of its own the child runs in the command's folder; a bare file name
    // keeps the caller's, since the name itself is no folder.
    std::string folder = job.workDir;
    const std::size_t slash = command.rfind('/');
    if (folder.empty() && slash != std::string::npos)
        folder = command.substr(0, slash == 0 ? 1 : slash);  // "/game.exe" runs in "/"
    std::string commandLine = job.params;
    if (!commandLine.empty() && commandLine.front() != ' ') commandLine = ' ' + commandLine;

    PROCESS_INFORMATION information;
    // A game of a session has its own group, and its own scope where the service manager runs.
    if (!CreateProcessA(command.c_str(), commandLine.c_str(), folder.c_str(), &information, lockFd,
                        session ? ChildGroup::Own : ChildGroup::Caller,
                        session ? std::string_view(job.game.ID) : std::string_view())) {
        Logger().Error(text::Format("Could not start %s: %s", EscapeForLog(command).c_str(),
                                    SystemErrorText(GetLastError()).c_str()));
        PostEnd(job, Messages().Error, ERROR_LAUNCH);
        return false;
    }
    if (session) {
        session->Started(static_cast<pid_t>(information.dwProcessId));
        NoteScopeProblemOnce();
    }
    Post(job, startMessage, 0, 0);
    if (!job.worker) {
        WaitForSingleObject(information.hProcess, INFINITE);
        CloseHandle(information.hProcess);
        if (session) SettleSessionIfEnded(job.game.ID);
        PostEnd(job, endMessage);
        return true;
    }
    // A worker looks up now and then for teardown, which leaves the child running: the reaper
    // collects it, and the module stays loaded until then for the reaper's sake.
    while (WaitForSingleObject(information.hProcess, kStopLookMs) == WAIT_TIMEOUT) {
        if (!job.Stopping()) continue;
        Logger().Info(
            text::Format("%s runs on after its page went away.", EscapeForLog(command).c_str()));
        com::ModuleLock();
        process::ReapWhenEnded(information.hProcess, [] { com::ModuleUnlock(); });
        return true;
    }
    CloseHandle(information.hProcess);
    if (session) SettleSessionIfEnded(job.game.ID);
    PostEnd(job, endMessage);
    return true;
}

}  // namespace tgm
