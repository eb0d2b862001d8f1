#include "operations/process_manager.h"

#include <system_error>

#include "logging/failure_cause.h"
#include "logging/logger.h"
#include "operations/messages.h"
#include "platform/com/activation.h"
#include "resources/public_identity.h"
#include "resources/version.h"
#include "transfer/internet_client.h"

namespace tgm {

CProcessManager::CProcessManager(HWND notifyWindowHandle, HWND callWindowHandle)
    : notifyWindowHandle(notifyWindowHandle),
      callWindowHandle(callWindowHandle != nullptr ? callWindowHandle : notifyWindowHandle) {}

CProcessManager::~CProcessManager() {
    if (!workerThread.joinable()) return;
    // A download stops within moments and a wait for a lock or a child at its next look; a
    // digest check runs to its end. What the worker posts meanwhile dies with the window.
    workerState->stopping = true;
    if (runningDownload) runningDownload->Cancel();
    workerThread.join();
}

bool CProcessManager::WorkerRunning() const {
    return workerThread.joinable() && workerState && !workerState->finished;
}

bool CProcessManager::RefuseWhileBusy() {
    if (WorkerRunning()) {
        PostMessageA(notifyWindowHandle, Messages().Error, 0, ERROR_CTRLBUSY);
        return true;
    }
    // The previous worker has ended (or there was none): release it.
    if (workerThread.joinable()) workerThread.join();
    workerState.reset();
    runningDownload.reset();
    return false;
}

void CProcessManager::AcceptGame(const GameRecord& record, bool bAsync) {
    // The message owns its own copy: an earlier operation's SetGameInfo still in the queue
    // keeps naming its own game whatever is accepted after it.
    game = record;
    PostPayloadMessage(WindowFor(bAsync), Messages().SetGameInfo,
                       std::make_shared<const GameRecord>(record), 0);
}

bool CProcessManager::Dispatch(Job job, bool bAsync) {
    job.notifyWindowHandle = WindowFor(bAsync);
    job.workRoutine = workRoutine;
    if (bAsync) {
        StartWorker(std::move(job));
        return true;
    }
    // The caller's thread already has its apartment. Nothing may escape to the page's host: a
    // failed download has already posted its error and ends the request with false.
    ForgetFailureCause();
    try {
        return RunWorkRoutine(job);
    } catch (...) {
        return false;
    }
}

void CProcessManager::StartWorker(Job job) {
    auto state = std::make_shared<WorkerState>();
    job.onWorkerThread = true;
    job.worker = state;
    try {
        workerThread = std::thread([job = std::move(job), state]() mutable {
            Job work = std::move(job);
            WorkerThreadEntry(work);
            state->finished = true;
            // Last: when the page hears of the end, the slot is already free.
            if (work.pendingEndMessage != 0)
                PostNow(work, work.pendingEndMessage, work.pendingEndLParam, work.pendingCause);
        });
        workerState = std::move(state);
    } catch (const std::system_error&) {
        Logger().Error("Failed to start auto-update thread.");
    }
}

DWORD CProcessManager::WorkerThreadEntry(Job& job) {
    const HRESULT com =
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY);
    DWORD exitCode;
    ForgetFailureCause();
    try {
        exitCode = RunWorkRoutine(job) ? 1 : 0;
    } catch (...) {
        Logger().Error("Unhandled update manager exception");
        exitCode = 1;
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return exitCode;
}

bool CProcessManager::RunWorkRoutine(Job& job) {
    switch (job.workRoutine) {
        case WorkRoutine::Launch:
            return LaunchWorker(job);
        case WorkRoutine::Install:
            return InstallWorker(job);
        case WorkRoutine::Uninstall:
            return UninstallWorker(job);
        case WorkRoutine::None:
            break;
    }
    return false;
}

std::shared_ptr<CInternetClient> CProcessManager::ClientFor(bool besideWorker) {
    auto make = [] {
        auto client = std::make_shared<CInternetClient>(resources::kAgent);
        return client;
    };
    // A client serves one download at a time: a synchronous install beside a running worker
    // gets one of its own.
    if (besideWorker) return make();
    if (!httpClient) httpClient = make();
    return httpClient;
}

void CProcessManager::Post(const Job& job, UINT message, WPARAM wParam, LPARAM lParam) {
    // A destroyed window refuses the post; the worker carries on regardless.
    PostMessageA(job.notifyWindowHandle, message, wParam, lParam);
}

void CProcessManager::PostEnd(Job& job, UINT message, LPARAM lParam) {
    std::shared_ptr<const std::string> cause;
    if (message == Messages().Error)
        cause = std::make_shared<const std::string>(TakeFailureCause());
    if (!job.onWorkerThread) {
        PostNow(job, message, lParam, std::move(cause));
        return;
    }
    job.pendingEndMessage = message;
    job.pendingEndLParam = lParam;
    job.pendingCause = std::move(cause);
}

void CProcessManager::PostNow(const Job& job, UINT message, LPARAM lParam,
                              std::shared_ptr<const std::string> cause) {
    if (cause)
        PostPayloadMessage(job.notifyWindowHandle, message, std::move(cause), lParam);
    else
        Post(job, message, 0, lParam);
}

}  // namespace tgm
