#include "operations/process_manager.h"

#include <system_error>

#include "logging/logger.h"
#include "operations/error_codes.h"
#include "operations/messages.h"
#include "platform/com/activation.h"
#include "transfer/internet_client.h"

namespace tgm {

CProcessManager::CProcessManager(HWND notifyWindowHandle)
    : notifyWindowHandle(notifyWindowHandle) {}

CProcessManager::~CProcessManager() {
    // No thread can be stopped safely here, so a running worker is left to finish on its own:
    // it holds copies of all it uses, and its later posts fail on the destroyed window.
    if (workerThread.joinable()) {
        if (workerState && workerState->finished)
            workerThread.join();
        else
            workerThread.detach();
    }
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
    return false;
}

void CProcessManager::AcceptGame(const GameRecord& record, bool besideWorker) {
    // The worker's SetGameInfo may still wait in the queue with the address of `game`; a
    // synchronous request beside it reports through a record of its own.
    GameRecord& target = besideWorker ? besideGame : game;
    target = record;
    PostMessageA(notifyWindowHandle, Messages().SetGameInfo, reinterpret_cast<WPARAM>(&target), 0);
}

bool CProcessManager::Dispatch(Job job, bool bAsync) {
    job.notifyWindowHandle = notifyWindowHandle;
    job.workRoutine = workRoutine;
    if (bAsync) {
        StartWorker(std::move(job));
        return true;
    }
    // The caller's thread already has its apartment. Nothing may escape to the page's host: a
    // failed download has already posted its error and ends the request with false.
    try {
        return RunWorkRoutine(job);
    } catch (...) {
        return false;
    }
}

void CProcessManager::StartWorker(Job job) {
    auto state = std::make_shared<WorkerState>();
    job.onWorkerThread = true;
    try {
        workerThread = std::thread([job = std::move(job), state]() mutable {
            WorkerThreadEntry(job);
            state->finished = true;
            // Last: when the page hears of the end, the slot is already free.
            if (job.pendingEndMessage != 0) Post(job, job.pendingEndMessage, 0, 0);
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
        auto client = std::make_shared<CInternetClient>("TambleGameManager 1.2.0.0013");
        client->SetErrorNotification(Messages().Error, 0, ERROR_DOWNLOAD);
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

}  // namespace tgm
